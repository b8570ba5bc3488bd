/*
 * Turns menu and tool-bar actions into text command lines sent over the link, one line per target
 * vehicle. Each public command checks its targets, asks a Yes/No question through the Prompter,
 * then builds a line for each CommandTarget with a static *Line helper and sends it. Only a line
 * that actually went out produces a success note through the Notifier. Photo commands also hand a
 * capture request to the registered sink, and the parameter query marks the dispatcher as waiting
 * for a reply.
 */
#include "terminal/terminalcommands.h"

#include "app/prompter.h"
#include "fleet/fleetmodel.h"
#include "fleet/rgps.h"
#include "session/dispatcher.h"
#include "net/linksender.h"
#include "net/notifier.h"
#include "terminal/capturelist.h"

#include <algorithm>
#include <QCoreApplication>

namespace {

QString tip()
{
    // The caption of every question and notice these commands show.
    return QCoreApplication::translate("TerminalCommands", "提示");
}

} // namespace

TerminalCommands::TerminalCommands(FleetModel &model, LinkSender &sender, Notifier &notifier,
                                   Prompter &prompter, LinkDispatcher &dispatcher)
    : m_model(model)
    , m_sender(sender)
    , m_notifier(notifier)
    , m_prompter(prompter)
    , m_dispatcher(dispatcher)
{}

QString TerminalCommands::queryLine(const QString &terminalNo)
{
    return QStringLiteral("CS_QUERYPAR ") + terminalNo;
}

QString TerminalCommands::parameterLine(ParameterDialog dialog, const QString &terminalNo,
                                        const QString &string)
{
    // Only the fatigue settings go out as "CS_SETPAR_PUB". For example, terminal "T1" with string
    // "s" gives "CS_SETPAR_PUB T1,s"; the other dialogs give "CS_SETPAR T1,s".
    const QString name =
        dialog == ParameterDialog::Fatigue ? QStringLiteral("CS_SETPAR_PUB ") : QStringLiteral("CS_SETPAR ");
    return name + terminalNo + QLatin1Char(',') + string;
}

QString TerminalCommands::photoLine(const QString &terminalNo, int channel, int sizeIndex)
{
    // For example, terminal "T1", channel 1 and size 2 give "CS_GETPIC T1,1,2".
    return QStringLiteral("CS_GETPIC ") + terminalNo + QLatin1Char(',') + QString::number(channel)
           + QLatin1Char(',') + QString::number(sizeIndex);
}

QString TerminalCommands::strategyLine(const QString &terminalNo, const QString &strategy)
{
    return QStringLiteral("CS_SETPAR_PUB ") + terminalNo + QLatin1Char(',') + strategy;
}

QString TerminalCommands::confirmation(ParameterDialog dialog)
{
    switch (dialog) {
    case ParameterDialog::Alarm:
        return QCoreApplication::translate("TerminalCommands", "确认参数设置吗？");
    case ParameterDialog::Fatigue:
        return QCoreApplication::translate("TerminalCommands", "确认进行疲劳驾驶参数设置吗？");
    // The night dialogs ask with the checked-vehicles wording in either mode.
    case ParameterDialog::NightSpeed:
        return CommandText::prefix(TargetMode::Checked) + QCoreApplication::translate("TerminalCommands", "夜间行驶参数设置吗？");
    case ParameterDialog::ForbiddenHours:
        return CommandText::prefix(TargetMode::Checked) + QCoreApplication::translate("TerminalCommands", "禁行时段参数设置吗？");
    }
    // Reached only for a value outside the four enumerators; the caller then asks with an empty
    // question.
    return QString();
}

QString TerminalCommands::successText(ParameterDialog dialog, TargetMode mode)
{
    // Over the grouped tree the night texts follow the plate without a comma.
    const QString comma = mode == TargetMode::Focused ? QStringLiteral(",") : QString();
    switch (dialog) {
    case ParameterDialog::Alarm:
        return QStringLiteral(",参数设置发送成功");
    case ParameterDialog::Fatigue:
        return QStringLiteral(",疲劳驾驶参数设置发送成功");
    case ParameterDialog::NightSpeed:
        return comma + QStringLiteral("夜间行驶参数设置发送成功");
    case ParameterDialog::ForbiddenHours:
        return comma + QStringLiteral("禁行时段参数设置发送成功");
    }
    return QString();
}

bool TerminalCommands::checkTargets(TargetMode mode, const RGps *focused)
{
    if (!targets(mode, focused).isEmpty())
        return true;
    // The notice names what is missing: ticked vehicles in Checked mode, a selected vehicle
    // otherwise.
    m_prompter.inform(tip(), mode == TargetMode::Checked ? QCoreApplication::translate("TerminalCommands", "请在车辆列表中勾选你要操作的车辆！")
                                                        : QString::fromUtf8(CommandText::kSelectVehicle));
    return false;
}

bool TerminalCommands::askYesNo(const QString &text)
{
    // Only an explicit Yes counts; any other answer cancels the command.
    return m_prompter.ask(tip(), text, Prompter::Icon::Warning, false) == Prompter::Answer::Yes;
}

QList<CommandTarget> TerminalCommands::targets(TargetMode mode, const RGps *focused) const
{
    return CommandTargets(m_model, mode, focused);
}

bool TerminalCommands::send(const CommandTarget &target, const QString &line, const QString &successText)
{
    // A line that fails to send is not logged, and the loop in the caller goes on to the next
    // target.
    if (!m_sender.SendLine(line))
        return false;
    m_notifier.Notify(tip(), CommandText::successLine(target.name, successText));
    return true;
}

void TerminalCommands::QueryParameters(const RGps *focused)
{
    if (!focused)
        return;
    // Set before the send, so a reply is expected even if sending fails.
    m_dispatcher.setParameterQueryPending(true);
    for (const CommandTarget &t : targets(TargetMode::Focused, focused))
        send(t, queryLine(t.terminalNo), QStringLiteral(",查询参数命令发送成功"));
}

void TerminalCommands::SetParameters(ParameterDialog dialog, TargetMode mode, const RGps *focused,
                                     const QString &string)
{
    // A cancelled dialog passes an empty string, which ends the command before any target check or
    // question.
    if (string.isEmpty() || !checkTargets(mode, focused))
        return;
    if (!askYesNo(confirmation(dialog)))
        return;
    // Worked out once, because every target in this call shares the mode.
    const QString success = successText(dialog, mode);
    for (const CommandTarget &t : targets(mode, focused))
        send(t, parameterLine(dialog, t.terminalNo, string), success);
}

void TerminalCommands::photograph(const CommandTarget &target, int channel, int sizeIndex,
                                  const QString &successText)
{
    // No selection in "抓拍图像大小：" counts as the first size.
    if (!m_sender.SendLine(photoLine(target.terminalNo, channel, std::max(0, sizeIndex))))
        return;
    // The capture request is recorded only after the line went out; with no sink registered, only
    // the success note follows.
    if (m_captures)
        m_captures->AddCaptureRequest(CaptureList::requestName(target.name, channel),
                                      CaptureList::requestKey(target.terminalNo, channel));
    m_notifier.Notify(tip(), CommandText::successLine(target.name, successText));
}

void TerminalCommands::PhotoFromToolBar(const RGps *focused, int sizeIndex)
{
    // Without a focused vehicle, this tool-bar path only leaves a notice and shows no dialog.
    if (!focused) {
        m_notifier.Notify(tip(), QString::fromUtf8(CommandText::kSelectVehicle));
        return;
    }
    if (!askYesNo(CommandText::prefix(TargetMode::Focused) + QCoreApplication::translate("TerminalCommands", "执行拍照操作吗？")))
        return;
    // The warning does not stop the command; the channel 0 line is still sent below.
    if (focused->cameraCount <= 0)
        m_notifier.Notify(tip(), QStringLiteral("车辆：%1 不支持 1 路摄像头").arg(focused->plate));
    for (const CommandTarget &t : targets(TargetMode::Focused, focused))
        photograph(t, 0, sizeIndex, QStringLiteral(",拍照命令发送成功"));
}

void TerminalCommands::PhotoFromMenu(TargetMode mode, const RGps *focused, int channel, int sizeIndex)
{
    // The two modes report a missing target differently: Focused through a notice, Checked through
    // `checkTargets` and the Prompter.
    if (mode == TargetMode::Focused && !focused) {
        m_notifier.Notify(tip(), QString::fromUtf8(CommandText::kSelectVehicle));
        return;
    }
    if (mode == TargetMode::Checked && !checkTargets(mode, focused))
        return;
    if (!askYesNo(CommandText::prefix(mode) + QCoreApplication::translate("TerminalCommands", "执行拍照操作吗？")))
        return;
    // The success wording differs by mode: "已发送成功" for checked vehicles, "发送成功" for the focused
    // one.
    const QString success = mode == TargetMode::Focused ? QStringLiteral(",拍照命令发送成功")
                                                        : QStringLiteral(",拍照命令已发送成功");
    for (const CommandTarget &t : targets(mode, focused))
        photograph(t, channel, sizeIndex, success);
}

void TerminalCommands::SetPhotoStrategy(TargetMode mode, const RGps *focused, const QString &strategy)
{
    // An empty strategy means the dialog was cancelled, so nothing is checked, asked or sent.
    if (strategy.isEmpty() || !checkTargets(mode, focused))
        return;
    if (!askYesNo(QCoreApplication::translate("TerminalCommands", "确认进行自动拍照设置吗？")))
        return;
    for (const CommandTarget &t : targets(mode, focused))
        send(t, strategyLine(t.terminalNo, strategy), QStringLiteral(",自动拍照设置发送成功"));
}
