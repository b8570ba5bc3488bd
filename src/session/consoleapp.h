#pragma once

#include "app/translations.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class AdminActions;
class AppShell;
class ConsoleSession;
class CurlTransport;
class DemoServer;
class LoginController;
class LoginWindow;
class MainWindow;
class MapPanel;
class MapTools;
class MessageBoxPrompter;
class OperatorLog;
class QApplication;
class RemoteHostFilter;
class ReportsMenu;
class SettingsDialog;
class SystemClock;
class TerminalActions;
class UpdateCheck;
class WelcomeWindow;

// One running console: the application folder, the session, the windows and the start-up
// order, wired together. `main` only parses the command line and runs it; tests run it too.
//
// The program ends when the main window closes (whatever other top-level windows are open:
// a floating alarm window, result or picture windows) or when the login window closes while
// the main window is hidden.
class ConsoleApp : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString appFolder;
        bool demo = false;
        QString user;     // log in as this user without the login window
        QString password; // with this password
        UiLanguage language = UiLanguage::Chinese;
    };

    ConsoleApp(QApplication &app, const Options &options);
    ~ConsoleApp() override;

    // Shows the first windows and starts the login the options ask for. False when the
    // program should end at once (the demo server did not start; the message was shown).
    bool start();

    AppShell &shell() { return *m_shell; }
    ConsoleSession &session() { return *m_session; }
    LoginController &login() { return *m_login; }
    MainWindow &mainWindow() { return *m_mainWindow; }
    LoginWindow &loginWindow() { return *m_loginWindow; }
    TerminalActions &terminal() { return *m_terminal; }
    ReportsMenu &reports() { return *m_reports; }
    MapTools &mapTools() { return *m_mapTools; }
    AdminActions &admin() { return *m_admin; }
    MapPanel &map() { return *m_map; }

    // Before the application object: the map pages' callback schemes, the media backend, and
    // the browser engine's sandbox, which refuses to start as root (containers, fresh cloud
    // machines): there it is switched off, with one log line saying so.
    static void PrepareProcess();
    // The browser engine's switches (QTWEBENGINE_CHROMIUM_FLAGS) with those the console
    // needs added to `given`, which stay as they are.
    static QByteArray EngineFlags(const QByteArray &given);

    RemoteHostFilter &remoteHosts() { return *m_remoteHosts; }

private:
    void wire();
    // The hosts the pages may load from: tiles, the server, the pictures.
    void updateRemoteHosts();

    QApplication &m_app;
    Options m_options;
    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<SystemClock> m_clock;
    // Never deleted: worker threads still in a transfer when the program ends may use it.
    CurlTransport *m_transport;
    std::unique_ptr<ConsoleSession> m_session;
    std::unique_ptr<LoginController> m_login;
    std::unique_ptr<MessageBoxPrompter> m_prompter;
    std::unique_ptr<OperatorLog> m_logFile;
    std::unique_ptr<OperatorLog> m_driverFile;
    std::unique_ptr<MainWindow> m_mainWindow;
    MapPanel *m_map = nullptr;
    std::unique_ptr<TerminalActions> m_terminal;
    std::unique_ptr<ReportsMenu> m_reports;
    std::unique_ptr<MapTools> m_mapTools;
    std::unique_ptr<AdminActions> m_admin;
    QPointer<WelcomeWindow> m_welcome;
    std::unique_ptr<LoginWindow> m_loginWindow;
    std::unique_ptr<SettingsDialog> m_settings;
    std::unique_ptr<UpdateCheck> m_update;
    std::unique_ptr<DemoServer> m_demo;
    RemoteHostFilter *m_remoteHosts = nullptr; // lives as long as the profile it filters
};
