/*
 * Routes menu and tool-bar captions to the parameter dialogs and photo commands, and acts as the
 * dispatcher's sink for parameter results and photo replies. `run` checks the caption, runs a
 * dialog through the replaceable `m_runDialog`, and hands the resulting text to TerminalCommands,
 * which asks, sends and logs. Photo requests from TerminalCommands come back through
 * `AddCaptureRequest`, which creates the photo window on first use. Later arrivals and status
 * updates reach that window only while it exists. Result windows are held as QPointers, so windows
 * already destroyed drop out of the list.
 */
#include "terminal/terminalactions.h"

#include "app/appshell.h"
#include "session/consolesession.h"
#include "terminal/parameterdialogs.h"
#include "terminal/parameterresultwindow.h"
#include "terminal/photostrategydialog.h"
#include "terminal/photowindow.h"
#include "terminal/picturepage.h"
#include "terminal/picturepanel.h"

#include <QDialog>

namespace {

// Each caption is both the text `handles` matches and the key `run` dispatches on, so renaming one
// changes what the main window must pass.
const QString kQuery = QStringLiteral("参数查询");
const QString kAlarm = QStringLiteral("报警参数设置");
const QString kFatigue = QStringLiteral("疲劳驾驶设置");
const QString kNightSpeed = QStringLiteral("夜间限速设置");
const QString kForbidden = QStringLiteral("夜间禁行设置");
const QString kStrategy = QStringLiteral("自动拍照设置");
const QString kPhoto = QStringLiteral("抓拍图像");
const QString kCamera1 = QStringLiteral("1路摄像头");
const QString kCamera2 = QStringLiteral("2路摄像头");

} // namespace

// `m_commands` is built from the session's parts, so every command uses the same model, link and
// dispatcher as the rest of the session.
TerminalActions::TerminalActions(ConsoleSession &session, Prompter &prompter, QWidget *mainWindow,
                                 std::function<int()> pictureSizeIndex, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_prompter(prompter)
    , m_mainWindow(mainWindow)
    , m_pictureSizeIndex(std::move(pictureSizeIndex))
    , m_commands(session.model, session.link, session.notifier, prompter, session.dispatcher)
    , m_night(session.shell.appFolder())
    , m_pageFile(PicturePage::pagePath(session.shell.appFolder()))
    , m_runDialog([](QDialog &dialog) { return dialog.exec() == QDialog::Accepted; })
{
    // Registering here means photo requests, parameter results and photo replies all reach this
    // object from construction on.
    m_commands.setCaptureRequests(this);
    session.dispatcher.setParameterResult(this);
    session.dispatcher.setPhotoWindow(this);
}

TerminalActions::~TerminalActions()
{
    // The dispatcher is handed nullptr before the windows go, so it stops holding a pointer to
    // this object.
    m_session.dispatcher.setParameterResult(nullptr);
    m_session.dispatcher.setPhotoWindow(nullptr);
    // A window already destroyed leaves its QPointer null, and deleting null does nothing.
    delete m_photoWindow.data();
    for (const QPointer<ParameterResultWindow> &w : std::as_const(m_results))
        delete w.data();
}

PhotoWindow *TerminalActions::photoWindow() const
{
    return m_photoWindow.data();
}

const QStringList &TerminalActions::captions()
{
    // Built once on first call; the order does not matter, because callers only test membership.
    static const QStringList list{kQuery,    kAlarm, kFatigue, kNightSpeed, kForbidden,
                                  kStrategy, kPhoto, kCamera1, kCamera2};
    return list;
}

bool TerminalActions::handles(const QString &caption) const
{
    return captions().contains(caption);
}

int TerminalActions::pictureSize() const
{
    // With no reader set, the size is 0. A reader returning -1 passes through here and is raised
    // to 0 later, when the photo line is built.
    return m_pictureSizeIndex ? m_pictureSizeIndex() : 0;
}

void TerminalActions::run(const QString &caption, TargetMode mode, const RGps *focused)
{
    // The setting dialogs open only when there is a vehicle to send their values to.
    const bool setting = caption == kAlarm || caption == kFatigue || caption == kNightSpeed
                         || caption == kForbidden || caption == kStrategy;
    // The query and photo captions are left out of this check. They handle a missing target
    // themselves, inside TerminalCommands.
    if (setting && !m_commands.checkTargets(mode, focused))
        return;
    if (caption == kQuery)
        m_commands.QueryParameters(focused);
    else if (caption == kAlarm)
        alarmParameters(mode, focused);
    else if (caption == kFatigue)
        fatigueParameters(mode, focused);
    else if (caption == kNightSpeed)
        nightSpeed(mode, focused);
    else if (caption == kForbidden)
        forbiddenHours(mode, focused);
    else if (caption == kStrategy)
        photoStrategy(mode, focused);
    else if (caption == kPhoto)
        m_commands.PhotoFromToolBar(focused, pictureSize());
    else if (caption == kCamera1)
        m_commands.PhotoFromMenu(mode, focused, 0, pictureSize());
    else if (caption == kCamera2)
        m_commands.PhotoFromMenu(mode, focused, 1, pictureSize());
}

void TerminalActions::alarmParameters(TargetMode mode, const RGps *focused)
{
    AlarmParameterDialog dialog(m_mainWindow);
    // A rejected dialog sends nothing and asks no question.
    if (!m_runDialog(dialog))
        return;
    m_commands.SetParameters(ParameterDialog::Alarm, mode, focused,
                             ParameterText::alarmString(dialog.values()));
}

void TerminalActions::fatigueParameters(TargetMode mode, const RGps *focused)
{
    FatigueParameterDialog dialog(m_mainWindow);
    if (!m_runDialog(dialog))
        return;
    m_commands.SetParameters(ParameterDialog::Fatigue, mode, focused,
                             ParameterText::fatigueString(dialog.values()));
}

void TerminalActions::nightSpeed(TargetMode mode, const RGps *focused)
{
    NightSpeedDialog dialog(m_mainWindow);
    // The dialog opens with the values saved last time, not with defaults.
    dialog.setValues(m_night.loadNightSpeed());
    if (!m_runDialog(dialog))
        return;
    const ParameterText::NightSpeedValues v = dialog.values();
    // Kept before the question, so the file changes also when the operator answers No.
    m_night.saveNightSpeed(v);
    m_commands.SetParameters(ParameterDialog::NightSpeed, mode, focused, ParameterText::nightSpeedString(v));
}

void TerminalActions::forbiddenHours(TargetMode mode, const RGps *focused)
{
    ForbiddenHoursDialog dialog(m_mainWindow);
    dialog.setValues(m_night.loadForbiddenHours());
    if (!m_runDialog(dialog))
        return;
    const ParameterText::ForbiddenHoursValues v = dialog.values();
    // Saved before the confirmation question, in the same order as in `nightSpeed`.
    m_night.saveForbiddenHours(v);
    m_commands.SetParameters(ParameterDialog::ForbiddenHours, mode, focused,
                             ParameterText::forbiddenHoursString(v));
}

void TerminalActions::photoStrategy(TargetMode mode, const RGps *focused)
{
    // This dialog takes the Prompter, so it can ask or warn while it is open.
    PhotoStrategyDialog dialog(m_prompter, m_mainWindow);
    if (!m_runDialog(dialog))
        return;
    m_commands.SetPhotoStrategy(mode, focused, dialog.strategyText());
}

QWidget *TerminalActions::createPicturePanel(QWidget *parent)
{
    // The panel is parented to `parent`, so the caller's widget tree owns it. It shares the
    // session's picture list and this object's page file.
    return new PicturePanel(m_session.pictures, m_pageFile, parent);
}

void TerminalActions::ShowParameterResult(const QString &titleSuffix, const QString &values)
{
    // Drops the null pointers left by windows already destroyed, so the list does not grow with
    // every result.
    m_results.removeAll(QPointer<ParameterResultWindow>());
    // Each result gets its own top-level window with no parent; earlier result windows stay open.
    auto *window = new ParameterResultWindow(titleSuffix, values);
    m_results.append(window);
    window->show();
}

void TerminalActions::closeWindows()
{
    if (m_photoWindow)
        m_photoWindow->close();
    for (const QPointer<ParameterResultWindow> &w : std::as_const(m_results))
        if (w)
            w->close();
    // After closing them, the list no longer tracks these windows.
    m_results.clear();
}

QList<ParameterResultWindow *> TerminalActions::resultWindows() const
{
    QList<ParameterResultWindow *> out;
    // Skips windows already destroyed, so callers only get live pointers.
    for (const QPointer<ParameterResultWindow> &w : m_results)
        if (w)
            out.append(w);
    return out;
}

bool TerminalActions::isOpen() const
{
    // Tests whether the window object still exists, not whether it is visible.
    return !m_photoWindow.isNull();
}

QDateTime TerminalActions::PictureArrived(const QString &terminalNo, const QString &address, int channel)
{
    // With no photo window, the arrival is stamped with the session clock's current time and goes
    // nowhere else.
    if (!m_photoWindow)
        return m_session.clock.now();
    return m_photoWindow->PictureArrived(terminalNo, address, channel);
}

void TerminalActions::SetCaptureStatus(const QString &key, const QString &text)
{
    if (m_photoWindow)
        m_photoWindow->SetCaptureStatus(key, text);
}

void TerminalActions::AddCaptureRequest(const QString &name, const QString &key)
{
    // Created on the first request with the main window as parent. If that QPointer is already
    // null, the window has no parent.
    if (!m_photoWindow)
        m_photoWindow = new PhotoWindow(m_session.clock, m_pageFile, m_mainWindow);
    m_photoWindow->AddCaptureRequest(name, key);
}
