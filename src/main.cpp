#include "app/appfolder.h"
#include "app/appinfo.h"
#include "app/appshell.h"
#include "app/desktop.h"
#include "app/messageboxprompter.h"
#include "app/settingsdialog.h"
#include "app/welcomewindow.h"
#include "fleet/consolesession.h"
#include "fleet/demoserver.h"
#include "fleet/logincontroller.h"
#include "fleet/loginwindow.h"
#include "fleet/alarmwindow.h"
#include "fleet/mainwindow.h"
#include "terminal/terminalactions.h"
#include "fleet/operatorlog.h"
#include "fleet/updatecheck.h"
#include "map/mappanel.h"
#include "map/webmapview.h"
#include "net/http.h"

#include <QApplication>
#include <QCheckBox>
#include <QSignalBlocker>
#include <QLineEdit>
#include <QPushButton>
#include <QCommandLineParser>
#include <QPointer>
#include <QTimer>

int main(int argc, char *argv[])
{
    // The map pages call back through "maptoclient:" and "togpsclient:" addresses.
    RegisterMapSchemes();
    ChooseMediaBackend();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));

    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({QStringLiteral("app-dir"), QStringLiteral("Application folder."), QStringLiteral("DIR")});
    options.addOption({QStringLiteral("demo"), QStringLiteral("Start a demo fleetd on loopback and log in to it.")});
    options.addOption({QStringLiteral("user"), QStringLiteral("Log in as USER without the login window (password from FLEET_PASSWORD)."),
                       QStringLiteral("USER")});
    options.process(app);

    AppShell shell(ResolveAppFolder(CurrentAppFolderInputs(app.arguments(), QString::fromLatin1(kProgramName))));
    shell.writeUpdater();
    shell.initialiseStorage();

    SystemClock clock;
    ConsoleSession session(shell, clock, DefaultTransport());
    LoginController login(session);
    MessageBoxPrompter prompter;
    const QString logs = shell.path(QStringLiteral("logs/"));
    OperatorLog::RemoveOldFiles(logs, clock);
    OperatorLog logFile(logs, QString(), clock, session.log);
    OperatorLog driverFile(logs, QStringLiteral("driver-"), clock, session.driverPanel);

    MainWindow mainWindow(session, login, prompter);
    auto *map = new MapPanel(shell.config(), session.options, shell.appFolder(), prompter);
    mainWindow.installMapPanel(map);
    // Terminal parameters and photos: their menu and tool bar items, windows and picture panel.
    TerminalActions terminal(session, prompter, &mainWindow, [&] { return mainWindow.pictureSizeIndex(); });
    mainWindow.setPicturePanel(terminal.createPicturePanel(&mainWindow));
    mainWindow.setExtraCommands([&](const QString &caption) { return terminal.handles(caption); },
                                [&](const QString &caption, TargetMode mode, const RGps *focused, int channel) {
                                    // The menu's "抓拍图像" items name their camera.
                                    QString item = caption;
                                    if (caption == u"抓拍图像" && channel >= 0)
                                        item = QStringLiteral("%1路摄像头").arg(channel + 1);
                                    terminal.run(item, mode, focused);
                                    return true;
                                });
    QPointer<WelcomeWindow> welcome = new WelcomeWindow;
    LoginWindow loginWindow(shell, login, prompter);
    prompter.setParent(&loginWindow);
    SettingsDialog settings(shell.config(), shell.endpoints(), &loginWindow);

    QObject::connect(&loginWindow, &LoginWindow::settingsRequested, &settings, &QDialog::exec);
    QObject::connect(&loginWindow, &LoginWindow::closedWithoutLogin, &app, [&] {
        if (!mainWindow.isVisible())
            app.quit();
    });
    QObject::connect(&login, &LoginController::hideMainWindow, &mainWindow, &QWidget::hide);
    QObject::connect(&login, &LoginController::loginFailed, &loginWindow, [&](const QString &message) {
        loginWindow.show();
        prompter.setParent(&loginWindow);
        static_cast<Prompter &>(prompter).inform(QStringLiteral("提示"), message);
        loginWindow.enableLogin();
    });
    QObject::connect(&login, &LoginController::loginSucceeded, &mainWindow, [&] {
        if (welcome)
            welcome->hide();
        loginWindow.hide();
        prompter.setParent(&mainWindow);
        mainWindow.showMaximized();
        map->switchMapType(session.options.mapType); // the chosen map view opens with the options
        // "全车描点" shows the loaded setting without running its click (which writes the key).
        const QSignalBlocker quiet(map->drawAllCheckBox());
        map->drawAllCheckBox()->setChecked(session.options.drawAllVehicles);
    });
    QObject::connect(&login, &LoginController::loggedOut, &loginWindow, [&] {
        if (!welcome)
            welcome = new WelcomeWindow;
        welcome->show();
        prompter.setParent(&loginWindow);
        loginWindow.enableLogin(true);
        loginWindow.show();
    });

    UpdateCheck update;
    QObject::connect(&update, &UpdateCheck::newerVersion, &loginWindow, [&](qint64, const QString &folder) {
        if (static_cast<Prompter &>(prompter).ask(QStringLiteral("提示"), QStringLiteral("发现信息版本是否升级？"))
            == Prompter::Answer::Yes)
            OpenDocument(folder);
    });

    welcome->show();
    DemoServer demo;
    if (options.isSet(QStringLiteral("demo"))) {
        QString error, user, password;
        const QString fleetd = QCoreApplication::applicationDirPath() + QStringLiteral("/fleetd");
        if (!demo.start(fleetd, shell.path(QStringLiteral("data/demo-server")), 20000, &error)) {
            prompter.inform(QStringLiteral("提示"), QStringLiteral("演示服务器无法启动：%1").arg(error), Prompter::Icon::Critical);
            return 1;
        }
        shell.config().WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
        shell.config().WriteConfig(QStringLiteral("dbserverport"), QString::number(demo.httpPort()));
        shell.config().WriteConfig(QStringLiteral("serverport"), QString::number(demo.linkPort()));
        // A first demo opens the map over the demo fleet (around Zhengzhou) with every vehicle
        // drawn; settings the operator changed later are kept.
        const std::pair<const char *, const char *> demoDefaults[] = {
            {"mapCenterX", "113.65"}, {"mapCenterY", "34.76"}, {"wymapzoom", "8"}, {"showtomap", "1"}};
        for (const auto &[key, value] : demoDefaults) {
            if (shell.config().ReadConfig(QLatin1String(key)).isEmpty())
                shell.config().WriteConfig(QLatin1String(key), QLatin1String(value));
        }
        if (demo.demoLogin(1, &user, &password)) {
            loginWindow.userEdit()->setText(user);
            loginWindow.passwordEdit()->setText(password);
            loginWindow.okButton()->setEnabled(false);
            login.DoLogin(user, password, false);
        } else {
            loginWindow.show();
        }
    } else if (options.isSet(QStringLiteral("user"))) {
        loginWindow.okButton()->setEnabled(false);
        login.DoLogin(options.value(QStringLiteral("user")), qEnvironmentVariable("FLEET_PASSWORD"), false);
    } else {
        loginWindow.show();
        if (!loginWindow.userEdit()->text().isEmpty() && !shell.endpoints().uploadAddress.isEmpty())
            update.start(DefaultTransport(), shell.endpoints().uploadAddress);
    }
    return app.exec();
}
