#include "session/consoleapp.h"

#include "admin/adminactions.h"
#include "app/appfolder.h"
#include "app/appinfo.h"
#include "app/appshell.h"
#include "app/clock.h"
#include "app/desktop.h"
#include "app/fileutil.h"
#include "app/messageboxprompter.h"
#include "app/settingsdialog.h"
#include "app/welcomewindow.h"
#include "monitor/alarmwindow.h"
#include "session/consolesession.h"
#include "session/demoserver.h"
#include "session/logincontroller.h"
#include "session/loginwindow.h"
#include "monitor/mainwindow.h"
#include "app/translations.h"
#include "fleet/operatorlog.h"
#include "session/updatecheck.h"
#include "fleet/grouptreemodel.h"
#include "map/mappanel.h"
#include "map/maptools.h"
#include "map/remotehostfilter.h"
#include "map/webmapview.h"
#include "commands/vehiclemenuwidget.h"
#include "net/http.h"
#include "reports/reportsmenu.h"
#include "terminal/terminalactions.h"
#include "video/videoengine.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QSignalBlocker>
#include <QWebEngineProfile>

#include <unistd.h>
#include <QCoreApplication>

void ConsoleApp::PrepareProcess()
{
    // The map pages call back through "maptoclient:" and "togpsclient:" addresses.
    RegisterMapSchemes();
    ChooseMediaBackend();
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qInfo("running as root: the browser engine's sandbox is switched off for the map and picture pages");
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", EngineFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
}

QByteArray ConsoleApp::EngineFlags(const QByteArray &given)
{
    // The map pages and the picture page are files of the application folder, one site to
    // the engine: by default each view still gets a renderer process of its own (a hundred
    // megabytes and more with the map). One process per site lets them share one; a page of
    // another site (a picture opened from its link) still gets a process of its own, and the
    // request filter and the pages' policies are the same for both as before.
    static const QByteArray kPerSite = QByteArrayLiteral("--process-per-site");
    const QList<QByteArray> words = given.simplified().split(' ');
    if (words.contains(kPerSite) || words.contains(QByteArrayLiteral("--single-process")))
        return given;
    return given.trimmed().isEmpty() ? kPerSite : given.trimmed() + ' ' + kPerSite;
}

ConsoleApp::ConsoleApp(QApplication &app, const Options &options)
    : QObject(nullptr), m_app(app), m_options(options)
{
    InstallTranslations(app, options.language);
    m_shell = std::make_unique<AppShell>(options.appFolder);
    m_shell->writeUpdater();
    m_shell->initialiseStorage();

    m_clock = std::make_unique<SystemClock>();
    m_transport = new CurlTransport;
    m_session = std::make_unique<ConsoleSession>(*m_shell, *m_clock, *m_transport);
    m_login = std::make_unique<LoginController>(*m_session);
    m_prompter = std::make_unique<MessageBoxPrompter>();
    const QString logs = m_shell->path(QStringLiteral("logs/"));
    OperatorLog::RemoveOldFiles(logs, *m_clock);
    m_logFile = std::make_unique<OperatorLog>(logs, QString(), *m_clock, m_session->log);
    m_driverFile = std::make_unique<OperatorLog>(logs, QStringLiteral("driver-"), *m_clock, m_session->driverPanel);

    m_mainWindow = std::make_unique<MainWindow>(*m_session, *m_login, *m_prompter);
    m_map = new MapPanel(m_shell->config(), m_session->options, m_shell->appFolder(), *m_prompter);
    m_mainWindow->installMapPanel(m_map);
    // Terminal parameters and photos: their menu and tool bar items, windows and picture panel.
    m_terminal = std::make_unique<TerminalActions>(*m_session, *m_prompter, m_mainWindow.get(),
                                                   [this] { return m_mainWindow->pictureSizeIndex(); });
    m_mainWindow->setPicturePanel(m_terminal->createPicturePanel(m_mainWindow.get()));
    m_mainWindow->setExtraCommands([this](const QString &caption) {
                                       return m_terminal->handles(caption) || (m_admin && m_admin->handles(caption));
                                   },
                                   [this](const QString &caption, TargetMode mode, const RGps *focused, int channel) {
                                       if (m_admin && m_admin->handles(caption)) {
                                           m_admin->run(caption, focused);
                                           return true;
                                       }
                                       // The menu's "抓拍图像" items name their camera.
                                       QString item = caption;
                                       if (caption == u"抓拍图像" && channel >= 0)
                                           item = QStringLiteral("%1路摄像头").arg(channel + 1);
                                       m_terminal->run(item, mode, focused);
                                       return true;
                                   });
    // "统计查询": the history and query windows.
    m_reports = std::make_unique<ReportsMenu>(ReportsContext{
        m_session->model, m_session->settings, m_shell->endpoints(), m_shell->cipher(), m_shell->config(),
        m_shell->appFolder(), m_map->converter(), m_session->addresses, *m_prompter,
        [this] { return m_map->mapType(); }, [this] { return m_login->user(); },
        [this] { return m_login->password(); },
        [this] { return std::make_shared<CurlTransport>(m_transport->options()); },
        [this] { return m_session->link.state().userLevel; }, [this] { return m_session->link.state().editFlag; }});
    m_reports->attach(m_mainWindow->toolAction(QStringLiteral("统计查询")));
    connect(m_login.get(), &LoginController::loggedOut, m_reports.get(), &ReportsMenu::closeAll);
    // Administration: the company editor from the grouped tree's menu.
    AdminActions::Hooks adminHooks;
    adminHooks.currentTreeNode = [this]() -> GroupNode * {
        return m_mainWindow->treeModel()->nodeAt(m_mainWindow->tree()->currentIndex());
    };
    adminHooks.menuOverLiveList = [this] {
        return m_mainWindow->vehicleMenu()->rules().host() == VehicleMenuRules::Host::LiveList;
    };
    adminHooks.optionsApplied = [this](const QString &alarmType, bool sound) {
        // The alarm texts and the sound choice take effect at once.
        m_session->options.watchedAlarmKinds = alarmType;
        m_session->options.alarmSound = sound;
        m_mainWindow->refreshOptionSwitches();
    };
    m_admin = std::make_unique<AdminActions>(m_reports->context(), m_mainWindow.get(), std::move(adminHooks));
    m_mainWindow->setAdminHooks({[this](const GroupNode *node) { m_admin->openVehicleFromTree(node); },
                                 [this](const RGps *row) { m_admin->showVehicleInfo(row); },
                                 [this](const QString &plate) { m_admin->openVehicleByPlate(plate); },
                                 [this] { m_admin->openOptions(); }});
    connect(m_login.get(), &LoginController::loggedOut, m_admin.get(), &AdminActions::closeAll);
    // Geofences, the area alarm, annotations and the vehicle search: what is drawn on the map.
    m_mapTools = std::make_unique<MapTools>(
        MapToolsContext{m_session->model, m_session->settings, m_shell->endpoints(), m_shell->cipher(),
                        *m_prompter, m_session->link, m_session->notifier, m_session->addresses,
                        [this] { return m_shell->cipher().EncryptHex(m_login->user()).value_or(QString()); },
                        [this] { return m_shell->cipher().EncryptHex(m_login->password()).value_or(QString()); },
                        [this] { return std::make_shared<CurlTransport>(m_transport->options()); }},
        *m_map, m_mainWindow.get());
    m_mapTools->attach(m_mainWindow->toolAction(QStringLiteral("围栏管理")));
    connect(m_login.get(), &LoginController::loggedOut, m_mapTools.get(), &MapTools::closeAll);
    m_welcome = new WelcomeWindow;
    m_loginWindow = std::make_unique<LoginWindow>(*m_shell, *m_login, *m_prompter);
    m_prompter->setParent(m_loginWindow.get());
    m_settings = std::make_unique<SettingsDialog>(m_shell->config(), m_shell->endpoints(), m_loginWindow.get());
    m_update = std::make_unique<UpdateCheck>();
    m_demo = std::make_unique<DemoServer>();
    // The profile outlives this object (it is the engine's default); so does its filter.
    m_remoteHosts = new RemoteHostFilter(QWebEngineProfile::defaultProfile());
    m_remoteHosts->install(QWebEngineProfile::defaultProfile());
    updateRemoteHosts();
    wire();
}

void ConsoleApp::updateRemoteHosts()
{
    QStringList hosts = RemoteAccessRules::TileHosts(m_shell->config());
    hosts.append(m_shell->endpoints().serverHost);
    for (const QString &address : {m_session->settings.pictureBaseAddress(),
                                   m_session->settings.ServerSetting(QStringLiteral("picaddr"))})
        hosts.append(RemoteAccessRules::HostOf(address));
    m_remoteHosts->rules().setHosts(hosts);
}

ConsoleApp::~ConsoleApp()
{
    if (m_welcome)
        delete m_welcome.data();
}

void ConsoleApp::wire()
{
    // Other top-level windows (a floating alarm window, result and picture windows) must not
    // keep the program alive: it ends with the main window, explicitly.
    m_app.setQuitOnLastWindowClosed(false);
    connect(m_mainWindow.get(), &MainWindow::closed, &m_app, &QCoreApplication::quit, Qt::QueuedConnection);

    LoginWindow &loginWindow = *m_loginWindow;
    MainWindow &mainWindow = *m_mainWindow;
    Prompter &prompter = *m_prompter;
    connect(&loginWindow, &LoginWindow::settingsRequested, m_settings.get(), &QDialog::exec);
    connect(&loginWindow, &LoginWindow::closedWithoutLogin, this, [this] {
        if (!m_mainWindow->isVisible())
            m_app.quit();
    });
    connect(m_login.get(), &LoginController::hideMainWindow, &mainWindow, &QWidget::hide);
    connect(m_login.get(), &LoginController::loginFailed, &loginWindow,
            [this, &prompter](const QString &message, bool refused) {
        m_loginWindow->show();
        m_prompter->setParent(m_loginWindow.get());
        // The query service's own refusal comes in a box with OK and Cancel; either ends it.
        if (refused)
            prompter.ask(tr("提示"), message, Prompter::Icon::Information, true);
        else
            prompter.inform(tr("提示"), message);
        m_loginWindow->enableLogin();
    });
    connect(m_login.get(), &LoginController::message, this, [&prompter](const QString &text, bool okCancel) {
        if (okCancel)
            prompter.ask(tr("提示"), text, Prompter::Icon::Information, true);
        else
            prompter.inform(tr("提示"), text);
    });
    // The video server asks for the logged-in user; the video windows open after the login
    // and are closed at the logout.
    connect(m_login.get(), &LoginController::loginSucceeded, this,
            [this] { VideoEngine::SetCredentials(m_login->user(), m_login->password()); });
    connect(m_login.get(), &LoginController::loggedOut, this, [] { VideoEngine::SetCredentials({}, {}); });
    connect(m_login.get(), &LoginController::loginSucceeded, &mainWindow, [this] {
        updateRemoteHosts();
        if (m_welcome)
            m_welcome->hide();
        m_loginWindow->hide();
        m_prompter->setParent(m_mainWindow.get());
        m_mainWindow->showOnScreen();
        m_map->switchMapType(m_session->options.mapType); // the chosen map view opens with the options
        // "全车描点" shows the loaded setting without running its click (which writes the key).
        const QSignalBlocker quiet(m_map->drawAllCheckBox());
        m_map->drawAllCheckBox()->setChecked(m_session->options.drawAllVehicles);
    });
    connect(m_login.get(), &LoginController::loggedOut, &loginWindow, [this] {
        m_terminal->closeWindows();
        m_map->clearAll();
        if (!m_welcome)
            m_welcome = new WelcomeWindow;
        m_welcome->show();
        m_prompter->setParent(m_loginWindow.get());
        m_loginWindow->enableLogin(true);
        m_loginWindow->show();
    });
    // The updater gets the update folder and the console to replace (its path stands where
    // the executable's name stood), and the console ends so that it can be replaced.
    connect(m_update.get(), &UpdateCheck::newerVersion, &loginWindow, [this, &prompter](qint64, const QString &folder) {
        if (prompter.ask(tr("提示"), tr("发现信息版本是否升级？")) != Prompter::Answer::Yes)
            return;
        // A console from the system's packages is upgraded by the package manager; the updater
        // would refuse it, after this console had ended without a word.
        if (QCoreApplication::applicationFilePath().startsWith(QLatin1String("/usr/"))) {
            prompter.inform(tr("提示"), QCoreApplication::translate("AppInfo", kPackagedUpgradeText));
            return;
        }
        const QString updater = m_shell->path(QLatin1String(kUpdaterFileName));
        if (RunProgram(updater, {folder, QCoreApplication::applicationFilePath()}))
            QCoreApplication::exit(0);
        else
            prompter.inform(tr("提示"), tr("升级程序尚未提供"), Prompter::Icon::Warning);
    });
}

bool ConsoleApp::start()
{
    m_welcome->show();
    Prompter &prompter = *m_prompter;
    if (!m_shell->config().readable())
        prompter.inform(tr("提示"),
                        tr("无法读取配置文件 %1，本次运行不会修改它，所做的设置也不会被保存。")
                            .arg(m_shell->config().filePath()),
                        Prompter::Icon::Warning);
    if (m_options.demo) {
        QString error, user, password;
        const QString fleetd = QCoreApplication::applicationDirPath() + QStringLiteral("/fleetd");
        if (!m_demo->start(fleetd, m_shell->path(QStringLiteral("data/demo-server")), 20000, &error)) {
            prompter.inform(tr("提示"), tr("演示服务器无法启动：%1").arg(error),
                            Prompter::Icon::Critical);
            return false;
        }
        ConfigStore &config = m_shell->config();
        config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
        config.WriteConfig(QStringLiteral("dbserverport"), QString::number(m_demo->httpPort()));
        config.WriteConfig(QStringLiteral("serverport"), QString::number(m_demo->linkPort()));
        // A first demo opens the map over the demo fleet (around Zhengzhou) with every vehicle
        // drawn; settings the operator changed later are kept.
        const std::pair<const char *, const char *> demoDefaults[] = {
            {"mapCenterX", "113.65"}, {"mapCenterY", "34.76"}, {"wymapzoom", "8"}, {"showtomap", "1"}};
        for (const auto &[key, value] : demoDefaults) {
            if (config.ReadConfig(QLatin1String(key)).isEmpty())
                config.WriteConfig(QLatin1String(key), QLatin1String(value));
        }
        if (m_demo->demoLogin(1, &user, &password)) {
            m_loginWindow->userEdit()->setText(user);
            m_loginWindow->passwordEdit()->setText(password);
            m_loginWindow->okButton()->setEnabled(false);
            m_login->DoLogin(user, password, false);
        } else {
            m_loginWindow->show();
        }
    } else if (!m_options.user.isEmpty()) {
        m_loginWindow->okButton()->setEnabled(false);
        m_login->DoLogin(m_options.user, m_options.password, false);
    } else {
        m_loginWindow->show();
        if (!m_loginWindow->userEdit()->text().isEmpty() && !m_shell->endpoints().uploadAddress.isEmpty())
            m_update->start(*m_transport, m_shell->endpoints().uploadAddress);
    }
    return true;
}
