/*
 * Turns operator actions on vehicles into protocol lines sent through the LinkSender.
 * CommandTargets chooses the vehicles: either the checked nodes of the FleetModel or the one
 * focused row, dropping any with a blank terminal number. An action asks through the Prompter
 * where it needs to, checks its input with the CommandText helpers and sends one line per target.
 * send logs a success line through the Notifier only when SendLine succeeds. Following sends
 * nothing to the server; it sets a terminal list on the PositionProcessor instead.
 */
#include "commands/vehiclecommands.h"

#include "app/cipher.h"
#include "app/prompter.h"
#include "commands/dispatchmessage.h"
#include "fleet/fleetmodel.h"
#include "fleet/positionprocessor.h"
#include "fleet/rgps.h"
#include "net/linksender.h"
#include "net/notifier.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

const QString kTip = QStringLiteral("提示");

} // namespace

// The target's name is the plate for a row and the node name for a tree node.
CommandTarget CommandTarget::fromRow(const RGps &row)
{
    return CommandTarget{row.plate, row.terminalNo, row.cameraCount, row.speed};
}

CommandTarget CommandTarget::fromNode(const GroupNode &node)
{
    return CommandTarget{node.name, node.terminalNo, node.cameraCount, node.speed};
}

namespace CommandText {

QString prefix(TargetMode mode)
{
    // Checked refers to the vehicle list's check boxes, and Focused to the selected row of the
    // monitor list.
    return mode == TargetMode::Checked ? QCoreApplication::translate("VehicleCommands", "确定对“车辆列表”中选择车辆，")
                                       : QCoreApplication::translate("VehicleCommands", "确定对“监控列表”中选择车辆，");
}

QString successLine(const QString &name, const QString &successText)
{
    // Goes into the log panel and so into the day's log file: it stays Chinese.
    return QStringLiteral("车辆:") + name + successText;
}

std::optional<double> parseDecimal(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are trimmed first. NaN and infinity count as no number.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString numberProblem(const QString &label, const QString &text, qint64 min, qint64 max, bool decimals,
                      bool emptyAllowed)
{
    const QString t = text.trimmed();
    if (t.isEmpty() && emptyAllowed)
        return QString();
    // At most 12 digits, so the value is exact in a double. "+5" and "-0" pass the form, "1e3" and
    // "0x10" fail it, and the decimal form also accepts a trailing point such as "12.".
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]{1,12}$"));
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]{1,12}(\\.[0-9]*)?$"));
    const bool form = (decimals ? decimal : whole).match(t).hasMatch();
    const std::optional<double> value = form ? parseDecimal(t) : std::nullopt;
    // For example, "300" against 0..255 gives the message with 0 and 255 filled in. An empty text
    // without emptyAllowed fails the form and reaches this message too.
    if (!value || *value < double(min) || *value > double(max))
        return QCoreApplication::translate("VehicleCommands", "“%1”应为%2到%3之间的%4！")
            .arg(label)
            .arg(min)
            .arg(max)
            .arg(decimals ? QCoreApplication::translate("VehicleCommands", "数字") : QCoreApplication::translate("VehicleCommands", "整数"));
    return QString();
}

std::optional<int> roundHalfEven(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Ties round to the even neighbour. 2.5 gives floor 2 and fraction 0.5, and 2 is even, so the
    // result is 2. 3.5 gives 4, and -2.5 has floor -3, which is odd, so it gives -2. Results
    // outside int's range give nothing.
    double whole = std::floor(value);
    const double fraction = value - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    if (whole < double(std::numeric_limits<int>::min()) || whole > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(whole);
}

QString locateLine(const QString &terminalNo)
{
    return QStringLiteral("CS_GETDISTANCE ") + terminalNo;
}

QString intervalLine(const QString &terminalNo, int seconds)
{
    return QStringLiteral("SS_GPSINTERVAL ") + terminalNo + QLatin1Char(',') + QString::number(seconds);
}

QString speedLimitLine(const QString &terminalNo, int speed, int seconds)
{
    return QStringLiteral("CS_LIMITSPEED ") + terminalNo + QLatin1Char(',') + QString::number(speed)
           + QLatin1Char(',') + QString::number(seconds);
}

} // namespace CommandText

VehicleCommands::VehicleCommands(FleetModel &model, LinkSender &sender, Notifier &notifier,
                                 Prompter &prompter, PositionProcessor &positions, const Cipher &cipher)
    : m_model(model)
    , m_sender(sender)
    , m_notifier(notifier)
    , m_prompter(prompter)
    , m_positions(positions)
    , m_cipher(cipher)
{}

QList<CommandTarget> CommandTargets(const FleetModel &model, TargetMode mode, const RGps *focused)
{
    QList<CommandTarget> out;
    // A target with a blank terminal number gets no line and no log line.
    auto add = [&out](CommandTarget t) {
        if (!t.terminalNo.trimmed().isEmpty())
            out.append(std::move(t));
    };
    if (mode == TargetMode::Checked) {
        // Null nodes from the model are skipped.
        for (const GroupNode *node : model.checkedVehicleNodes())
            if (node)
                add(CommandTarget::fromNode(*node));
    } else if (focused) {
        add(CommandTarget::fromRow(*focused));
    }
    return out;
}

// Unlike CommandTargets, this keeps nodes with a blank terminal number.
QList<CommandTarget> VehicleCommands::checkedTargets() const
{
    QList<CommandTarget> out;
    for (const GroupNode *node : m_model.checkedVehicleNodes())
        if (node)
            out.append(CommandTarget::fromNode(*node));
    return out;
}

QList<CommandTarget> VehicleCommands::targets(TargetMode mode, const RGps *focused) const
{
    return CommandTargets(m_model, mode, focused);
}

bool VehicleCommands::confirm(TargetMode mode, const QString &question)
{
    // Only an Ok answer counts as a yes. The question is prefixed with the list the vehicles come
    // from.
    return m_prompter.ask(kTip, CommandText::prefix(mode) + question, Prompter::Icon::Question, true)
           == Prompter::Answer::Ok;
}

bool VehicleCommands::send(const CommandTarget &target, const QString &line, const char *successText)
{
    // A line that failed to go out is not logged as a success.
    if (!m_sender.SendLine(line))
        return false;
    m_notifier.Notify(kTip, CommandText::successLine(target.name, QString::fromUtf8(successText)));
    return true;
}

void VehicleCommands::Locate(const RGps *focused)
{
    if (!focused) {
        m_prompter.ask(kTip, QCoreApplication::translate("VehicleCommands", "请选择车辆"), Prompter::Icon::Information, true);
        return;
    }
    // A focused row with a blank terminal number is dropped by targets(), so nothing is sent and
    // nothing is said.
    for (const CommandTarget &t : targets(TargetMode::Focused, focused))
        send(t, CommandText::locateLine(t.terminalNo), CommandText::kLocateSuccess);
}

void VehicleCommands::Follow(TargetMode mode, const RGps *focused, bool mapViewExists, bool fromToolBar)
{
    if (mode == TargetMode::Checked) {
        // ",A,B,C,": each number stands between commas.
        QString text = QStringLiteral(",");
        for (const CommandTarget &t : checkedTargets())
            text += t.terminalNo + QLatin1Char(',');
        m_positions.setTrackedVehicles(text);
        return;
    }
    // In focused mode tracking changes only when a map view exists and a row is focused. The
    // toolbar notice appears even when nothing changed.
    if (mapViewExists && focused)
        m_positions.setTrackedVehicles(focused->terminalNo);
    if (fromToolBar)
        m_notifier.Notify(kTip, QString::fromUtf8(CommandText::kFollowSet));
}

void VehicleCommands::StopFollow()
{
    m_positions.setTrackedVehicles(QString());
}

void VehicleCommands::ReportInterval(TargetMode mode, const RGps *focused)
{
    if (mode == TargetMode::Focused && !focused) {
        m_prompter.inform(kTip, QCoreApplication::translate("VehicleCommands", "请选择车辆"));
        return;
    }
    QString answer = QStringLiteral("30");
    // The field starts at "30", and a false return means the operator cancelled.
    if (!m_prompter.askText(QCoreApplication::translate("VehicleCommands", "设置定时回传时间间隔..."), QCoreApplication::translate("VehicleCommands", "请输入时间（秒）："),
                            answer))
        return;

    // The number is checked before the question in both modes (a terminal takes whole seconds
    // up to 65535); a wrong one is said at once, not only in the log after the confirmation.
    if (answer.isEmpty())
        return;
    // For example, "12.5" rounds to 12. "abc", "-1" and "70000" all end in the format error.
    const std::optional<double> value = CommandText::parseDecimal(answer);
    std::optional<int> seconds = value ? CommandText::roundHalfEven(*value) : std::nullopt;
    if (!seconds || *seconds < 0 || *seconds > 65535) {
        // The error goes both to the log under "错误" and to a warning box.
        m_notifier.Notify(QStringLiteral("错误"), QString::fromUtf8(CommandText::kTimeFormatError));
        m_prompter.inform(kTip, QCoreApplication::translate("VehicleCommands", CommandText::kTimeFormatError), Prompter::Icon::Warning);
        return;
    }
    // The question differs by mode, and in each case it follows the prefix that names the list.
    if (!confirm(mode, mode == TargetMode::Checked ? QCoreApplication::translate("VehicleCommands", "执行设置时间间隔操作吗？")
                                                   : QCoreApplication::translate("VehicleCommands", "执行时间间隔吗？")))
        return;
    for (const CommandTarget &t : targets(mode, focused))
        send(t, CommandText::intervalLine(t.terminalNo, *seconds), CommandText::kIntervalSuccess);
}

void VehicleCommands::SpeedLimit(TargetMode mode, const RGps *focused, const QString &speedText,
                                 const QString &secondsText)
{
    const std::optional<double> value = CommandText::parseDecimal(speedText);
    // Neither text is range-checked here. A speed that does not parse becomes 0, and "99.5" rounds
    // to 100 because 99 is odd. toInt accepts no decimal point, so seconds such as "1.5" become 0.
    const int speed = value ? CommandText::roundHalfEven(*value).value_or(0) : 0;
    bool ok = false;
    int seconds = secondsText.trimmed().toInt(&ok);
    if (!ok)
        seconds = 0;
    for (const CommandTarget &t : targets(mode, focused))
        send(t, CommandText::speedLimitLine(t.terminalNo, speed, seconds), CommandText::kSpeedLimitSuccess);
}

void VehicleCommands::CancelAlarm(const RGps *focused)
{
    // Without a focused row there is only a log notice, and no box is shown.
    if (!focused) {
        m_notifier.Notify(kTip, QString::fromUtf8(CommandText::kSelectVehicle));
        return;
    }
    if (!confirm(TargetMode::Focused, QCoreApplication::translate("VehicleCommands", "执行取消报警操作吗？")))
        return;
    for (const CommandTarget &t : targets(TargetMode::Focused, focused)) {
        send(t, QStringLiteral("CS_CANCELALARM ") + t.terminalNo, CommandText::kCancelAlarmSuccess);
        // The confirmation goes to the server whether or not the cancel went out; no log line.
        m_sender.SendLine(QStringLiteral("CS_CONFIRMALARM ") + t.terminalNo);
    }
}

void VehicleCommands::DispatchFocused(const RGps *focused, bool accepted, const QString &text)
{
    // A cancelled dialog or an empty text asks nothing and sends nothing.
    if (!accepted || text.isEmpty())
        return;
    if (!focused) {
        m_notifier.Notify(kTip, QString::fromUtf8(CommandText::kSelectVehicle));
        return;
    }
    // This question uses a Warning icon and expects Yes, not the Ok that confirm() checks for.
    if (m_prompter.ask(kTip, CommandText::prefix(TargetMode::Focused) + QCoreApplication::translate("VehicleCommands", "发送调度短信吗？"),
                       Prompter::Icon::Warning, false)
        != Prompter::Answer::Yes)
        return;
    for (const CommandTarget &t : targets(TargetMode::Focused, focused))
        if (const std::optional<QString> line = DispatchMessage::line(t.terminalNo, text, m_cipher))
            send(t, *line, CommandText::kDispatchSuccess);
}

void VehicleCommands::DispatchChecked(bool accepted, const QString &text)
{
    if (!accepted || text.isEmpty())
        return;
    if (!confirm(TargetMode::Checked, QCoreApplication::translate("VehicleCommands", "发送调度短信吗？")))
        return;
    for (const CommandTarget &t : targets(TargetMode::Checked, nullptr)) {
        // Each vehicle is asked for on its own; Cancel ends the action for all that follow.
        if (!confirm(TargetMode::Focused, QCoreApplication::translate("VehicleCommands", "发送调度短信吗？")))
            return;
        // When DispatchMessage::line gives nothing, because of a blank terminal number or a text
        // that cannot be enciphered, that vehicle is skipped without any message.
        if (const std::optional<QString> line = DispatchMessage::line(t.terminalNo, text, m_cipher))
            send(t, *line, CommandText::kDispatchSuccess);
    }
}
