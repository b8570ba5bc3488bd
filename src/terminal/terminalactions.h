#pragma once

#include "commands/vehiclecommands.h"
#include "session/dispatchsinks.h"
#include "terminal/nightsettings.h"
#include "terminal/terminalcommands.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class ConsoleSession;
class ParameterResultWindow;
class PhotoWindow;
class Prompter;
class QDialog;
class QWidget;
struct RGps;

// Terminal parameters and photos for the main window: the menu and tool-bar items, the
// parameter dialogs, the result windows, the photo window and the picture panel.
//
// The main window asks `handles` for a caption and calls `run` with the target mode of the
// control the action came from and the live list's focused row (nullptr when none).
// Captions:
//   vehicle menu: "参数查询", "报警参数设置", "疲劳驾驶设置", "夜间限速设置", "夜间禁行设置",
//                 "自动拍照设置", and the items "1路摄像头" / "2路摄像头" under "抓拍图像";
//   tool bars:    "抓拍图像" (main tool bar and live list tool bar: channel 0 of the focused
//                 vehicle; the mode is ignored).
// Constructing it registers it with the session's dispatcher for "SC_PARVALUE" and the photo
// replies; destroying it unregisters it and closes its windows.
class TerminalActions : public QObject,
                        public ParameterResultSink,
                        public PhotoWindowSink,
                        public CaptureRequestSink
{
    Q_OBJECT
public:
    // `pictureSizeIndex` reads the main window's "抓拍图像大小：" box (-1: no selection).
    TerminalActions(ConsoleSession &session, Prompter &prompter, QWidget *mainWindow,
                    std::function<int()> pictureSizeIndex, QObject *parent = nullptr);
    ~TerminalActions() override;

    static const QStringList &captions();
    bool handles(const QString &caption) const;
    void run(const QString &caption, TargetMode mode, const RGps *focused);

    // "图片监控": the picture list of the session beside the picture page.
    QWidget *createPicturePanel(QWidget *parent);

    // ParameterResultSink
    void ShowParameterResult(const QString &titleSuffix, const QString &values) override;
    // PhotoWindowSink
    bool isOpen() const override;
    QDateTime PictureArrived(const QString &terminalNo, const QString &address, int channel) override;
    void SetCaptureStatus(const QString &key, const QString &text) override;
    // CaptureRequestSink: creates the photo window on the first request.
    void AddCaptureRequest(const QString &name, const QString &key) override;

    PhotoWindow *photoWindow() const;
    QList<ParameterResultWindow *> resultWindows() const;
    // Logout: the photo window and every result window close (they belong to the user who
    // leaves).
    void closeWindows();
    TerminalCommands &commands() { return m_commands; }

    // How a value dialog is run: modally by default; tests fill the dialog and answer.
    using DialogRunner = std::function<bool(QDialog &)>;
    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

private:
    int pictureSize() const;
    void alarmParameters(TargetMode mode, const RGps *focused);
    void fatigueParameters(TargetMode mode, const RGps *focused);
    void nightSpeed(TargetMode mode, const RGps *focused);
    void forbiddenHours(TargetMode mode, const RGps *focused);
    void photoStrategy(TargetMode mode, const RGps *focused);

    ConsoleSession &m_session;
    Prompter &m_prompter;
    QPointer<QWidget> m_mainWindow;
    std::function<int()> m_pictureSizeIndex;
    TerminalCommands m_commands;
    NightSettings m_night;
    QString m_pageFile;
    QPointer<PhotoWindow> m_photoWindow;
    QList<QPointer<ParameterResultWindow>> m_results;
    DialogRunner m_runDialog;
};
