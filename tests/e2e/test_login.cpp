/*
 * End-to-end tests run real logins against a local server fixture and check what each one leaves
 * behind. Each fixture test points the shell's config at the fixture's HTTP query port and link
 * port, calls LoginController::DoLogin, and waits on its Qt signals before checking the session's
 * link state, fleet model, settings, panels and stored credentials. Some tests swap one endpoint
 * for a closed port or a bare QTcpServer to cause connection errors, timeouts and refusals. Others
 * drive the relogin path by advancing the ManualClock and calling connectionCheckTick directly.
 * The QueryClient tests at the end check reply parsing, POST-body encoding and URL templates with
 * no network at all.
 */
#include "app/usersettings.h"
#include <QRegularExpression>
#include <QTcpServer>
#include "app/appshell.h"
#include "session/consolesession.h"
#include "session/logincontroller.h"
#include "net/http.h"
#include "serverfixture.h"
#include "support/tempdir.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class LoginTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so folder's path, clock and transport already exist
    // here. The reply wait is cut to 2000 ms, so the silent-link cases reach their timeout well
    // within runLogin's 15 s wait.
    LoginTest() : shell(folder.path()), session(shell, clock, transport), login(session)
    {
        shell.initialiseStorage();
        point(server.server->httpPort(), server.server->linkPort());
        login.setReplyWaitMs(2000);
    }

    // The host is always loopback; dbserverport takes the HTTP query port and serverport the link
    // port. Tests call this again later to redirect one endpoint to a dead or silent listener
    // while the other still reaches the fixture.
    void point(quint16 httpPort, quint16 linkPort)
    {
        shell.config().WriteConfig("serverip", "127.0.0.1");
        shell.config().WriteConfig("dbserverport", QString::number(httpPort));
        shell.config().WriteConfig("serverport", QString::number(linkPort));
    }

    // Runs a login to its end; the failure text, or empty on success. `refused` tells
    // whether the query service itself refused (its box offers OK and Cancel).
    QString runLogin(const QString &user, const QString &password, bool remember = false, bool *refused = nullptr)
    {
        // The spies are set up before DoLogin, so a signal emitted during the call itself is still
        // recorded.
        QSignalSpy ok(&login, &LoginController::loginSucceeded);
        QSignalSpy failed(&login, &LoginController::loginFailed);
        login.DoLogin(user, password, remember);
        // If neither signal arrives within 15 s, only this expectation fails. The method then
        // returns an empty string, the same as success, so callers rely on this check to catch a
        // hang.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ok.count() + failed.count() > 0; }, 15000));
        if (refused)
            *refused = !failed.isEmpty() && failed.first().at(1).toBool();
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    bool waitForVehicles()
    {
        // Both conditions are needed: an empty model that is still loading must not count as done,
        // and a finished load with zero rows is treated as a failure.
        return QTest::qWaitFor([&] { return !session.model.isLoading() && session.model.rowCount() > 0; }, 10000);
    }

    // The server is declared first, so its ports exist when the constructor calls point(). shell
    // needs folder, session needs shell, clock and transport, and login needs session, and the
    // declaration order follows that.
    ServerUnderTest server;
    TestFolder folder;
    ManualClock clock{QDateTime::currentDateTime()};
    CurlTransport transport{HttpOptions{2000, 1024, 5}};
    AppShell shell;
    ConsoleSession session;
    LoginController login;
};

TEST_F(LoginTest, GoodLoginBuildsTheFleet)
{
    EXPECT_EQ(runLogin("admin", server.password("admin")), QString());
    EXPECT_EQ(session.link.state().loginResult, 2);
    EXPECT_EQ(session.link.state().userLevel, 1);
    ASSERT_TRUE(waitForVehicles());
    EXPECT_EQ(session.model.rowCount(), 40);
    EXPECT_FALSE(session.settings.ServerSetting("getpositionbyself").isEmpty());
    // Keys match regardless of case, and the returned value already has its %addr placeholder
    // filled in.
    EXPECT_FALSE(session.settings.ServerSetting("GETPOSITIONBYSELF").contains("%addr"));
    EXPECT_TRUE(session.settings.pictureBaseAddress().startsWith("http://"));
    // Remembered: the user name enciphered, the password empty without "记住密码".
    EXPECT_EQ(shell.cipher().DecryptHex(shell.config().ReadConfig("username")), "admin");
    EXPECT_EQ(shell.config().ReadConfig("password"), "");
    // Position reports flow into the model.
    const RGps *first = session.model.row(0);
    const qint64 before = first->gpsTime;
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->gpsTime != before; }, 60000));
}

TEST_F(LoginTest, ViewerSeesOnlyItsVehiclesAndEmptyCompaniesAreHidden)
{
    // remember is true here, so the password is also stored enciphered, unlike the first test
    // where it stays empty.
    EXPECT_EQ(runLogin("viewer", server.password("viewer"), true), QString());
    ASSERT_TRUE(waitForVehicles());
    // The admin sees 40 rows, so any count below that shows the viewer's list is filtered.
    EXPECT_LT(session.model.rowCount(), 40);
    EXPECT_EQ(shell.cipher().DecryptHex(shell.config().ReadConfig("password")), server.password("viewer"));
}

TEST_F(LoginTest, WrongPasswordIsRefused)
{
    bool refused = false;
    // The query service itself rejects the password, so the refused flag is set and the link is
    // never opened.
    const QString message = runLogin("admin", "wrong-password", false, &refused);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(refused);
    EXPECT_EQ(session.model.rowCount(), 0);
    EXPECT_FALSE(session.link.isConnected());
}

TEST_F(LoginTest, NoQueryServiceAtAll)
{
    // Listening on port 0 takes a free port; closing it at once leaves a port with no listener, so
    // the HTTP request fails to connect.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 dead = probe.serverPort();
    probe.close();
    point(dead, server.server->linkPort());
    // Starts at true so the check below proves that runLogin cleared it for a plain network
    // failure.
    bool refused = true;
    EXPECT_EQ(runLogin("admin", server.password("admin"), false, &refused), "无法连接到服务器，网络出现异常");
    EXPECT_FALSE(refused);
}

// After 180 s of silence the console reconnects with CS_RELOGIN; fleetd confirms and its
// reports resume into the same rows: no new list, no reset of the views.
TEST_F(LoginTest, ReloginAfterSilenceKeepsTheFleet)
{
    ASSERT_EQ(runLogin("admin", server.password("admin")), QString());
    ASSERT_TRUE(waitForVehicles());
    const int rows = session.model.rowCount();
    QSignalSpy listReset(&session.model, &FleetModel::rowsAboutToBeReset);
    QSignalSpy treeReset(&session.model, &FleetModel::treeAboutToBeReset);
    QSignalSpy changed(&session.model, &FleetModel::rowDataChanged);
    // After the relogin the count must settle back to this value, meaning the old connection is
    // gone and the new one has taken its place.
    const int connectionsBefore = server.server->linkServer().sessionCount();

    session.link.state().confirmed = true;
    // 181 s is just past the 180 s silence limit, so the manual tick below takes the relogin path
    // instead of waiting for the timer.
    clock.advanceSecs(181);
    session.link.connectionCheckTick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.link.state().confirmed && session.link.isConnected(); }, 10000));
    // Changes counted while reconnecting are dropped, so the next wait only passes on reports that
    // arrive after the relogin.
    changed.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 15000)); // reports again
    EXPECT_EQ(listReset.count(), 0);
    EXPECT_EQ(treeReset.count(), 0);
    EXPECT_EQ(session.model.rowCount(), rows);
    EXPECT_FALSE(session.model.isLoading());
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.server->linkServer().sessionCount() == connectionsBefore; }, 5000));
}

// The password changed while the link was silent: fleetd refuses the relogin and closes the
// link; the console says the link is down, keeps its fleet on screen and tries again later.
TEST_F(LoginTest, RefusedReloginKeepsTheFleetAndTriesAgain)
{
    ASSERT_EQ(runLogin("admin", server.password("admin")), QString());
    ASSERT_TRUE(waitForVehicles());
    const int rows = session.model.rowCount();
    QSignalSpy listReset(&session.model, &FleetModel::rowsAboutToBeReset);
    QSignalSpy status(&session.link, &LinkSession::statusChanged);
    const int connectionsBefore = server.server->linkServer().sessionCount();
    Store &store = server.server->store();
    std::optional<Store::UserRecord> admin;
    // Finds the admin record by name so its password can be changed in the store while the console
    // stays logged in with the old one.
    for (const Store::UserRecord &u : store.userRecords())
        if (u.name == QLatin1String("admin"))
            admin = u;
    ASSERT_TRUE(admin.has_value());
    ASSERT_EQ(store.saveUser(&*admin, QStringLiteral("changed-meanwhile"), std::nullopt), Store::UserChange::Saved);
    // Without this the authenticator could keep accepting the old password, and the relogin would
    // not be refused.
    server.server->authenticator().forgetUser(admin->id); // as the user editor does
    QSignalSpy refused(&server.server->linkServer(), &LinkServer::connectionRefused);

    session.link.state().confirmed = true;
    clock.advanceSecs(181);
    session.link.connectionCheckTick();
    // Connected, refused, closed by fleetd.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.count() == 1 && !session.link.isConnected(); }, 10000));
    // One fewer session than before: the refused connection is closed and the earlier one is also
    // gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.server->linkServer().sessionCount() == connectionsBefore - 1; }, 5000));
    bool down = false;
    // All status emissions are scanned because the disconnected text can be followed by further
    // status updates.
    for (const QList<QVariant> &args : status)
        down = down || args.at(0).toString() == QStringLiteral("状态：连接断开");
    EXPECT_TRUE(down);
    EXPECT_EQ(listReset.count(), 0);
    EXPECT_EQ(session.model.rowCount(), rows);
    // The next check tries again.
    session.link.connectionCheckTick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return refused.count() == 2; }, 10000));
}

// Q001 again after the login: the raw settings replace the list and the user's file; a
// refresh that gets no answer says so and keeps what the login brought.
TEST_F(LoginTest, RefreshServerSettingsWritesTheUsersFile)
{
    ASSERT_EQ(runLogin("admin", server.password("admin")), QString());
    ASSERT_TRUE(waitForVehicles());
    const QString history = session.settings.ServerSetting("historyurl");
    // Uses the same app folder and cipher as the shell. Deleting the admin's file first means a
    // successful LoadUserSettings below can only come from the refresh.
    UserSettingsFiles files(shell.appFolder(), shell.cipher());
    files.DeleteUserSettings("admin");

    QSignalSpy refreshed(&login, &LoginController::serverSettingsRefreshed);
    QSignalSpy messages(&login, &LoginController::message);
    login.RefreshServerSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refreshed.isEmpty(); }, 10000));
    EXPECT_TRUE(refreshed.first().first().toBool());
    EXPECT_TRUE(messages.isEmpty());
    // entries holds raw "key=value" lines, so a regex anchored on the key proves the refreshed
    // list carries getaddrurl.
    EXPECT_FALSE(session.settings.entries().filter(QRegularExpression("^getaddrurl=")).isEmpty());
    EXPECT_EQ(session.settings.ServerSetting("historyurl"), history);
    QStringList stored;
    ASSERT_TRUE(files.LoadUserSettings("admin", stored));
    EXPECT_EQ(stored, session.settings.entries());

    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 dead = probe.serverPort();
    probe.close();
    const QStringList before = session.settings.entries();
    // The query address is changed on the endpoints directly, since the config is only read at
    // login; the dead port makes the refresh fail to connect.
    shell.endpoints().currentQueryAddress = QStringLiteral("http://127.0.0.1:%1/dbserver/DataServer").arg(dead);
    refreshed.clear();
    login.RefreshServerSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refreshed.isEmpty(); }, 10000));
    EXPECT_FALSE(refreshed.first().first().toBool());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().first().toString(), "无法连接到服务器，网络出现异常");
    EXPECT_EQ(session.settings.entries(), before);

    // Nobody logged in: nothing is asked.
    login.Logout();
    refreshed.clear();
    login.RefreshServerSettings();
    QTest::qWait(200);
    EXPECT_TRUE(refreshed.isEmpty());
}

TEST_F(LoginTest, LinkThatNeverAnswers)
{
    // Accepts connections but never writes, so the link login runs into its 2000 ms reply wait.
    QTcpServer silent;
    silent.listen(QHostAddress::LocalHost, 0);
    point(server.server->httpPort(), silent.serverPort());
    EXPECT_EQ(runLogin("admin", server.password("admin")), "连接服务器超时，请进检查网络");
}

// After a refused or unanswered link login nothing keeps running: no open link, no heartbeat,
// no connection check that would send the refused credentials again.
TEST_F(LoginTest, AFailedLinkLoginLeavesNothingRunning)
{
    struct Case
    {
        const char *name;
        QByteArray reply; // empty: never answers
        const char *message;
    };
    // Two fake link servers: one answers the first line it receives with a refusal reply, the
    // other never answers.
    const Case cases[] = {
        {"refused", "CS_LOGINREPLAY 1,0,0\r\n", "登录失败！"},
        {"silent", QByteArray(), "连接服务器超时，请进检查网络"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTcpServer link;
        link.listen(QHostAddress::LocalHost, 0);
        QTcpSocket *peer = nullptr;
        // The handlers capture c and peer by reference, so peer is set as soon as the console
        // connects and the checks after runLogin can read it.
        QObject::connect(&link, &QTcpServer::newConnection, &link, [&] {
            peer = link.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [&, peer] {
                // Answers only once a full line, the login line, has arrived; for the silent case
                // reply is empty and nothing is written.
                if (peer->canReadLine() && !c.reply.isEmpty())
                    peer->write(c.reply);
            });
        });
        point(server.server->httpPort(), link.serverPort());
        EXPECT_EQ(runLogin("admin", server.password("admin")), c.message);
        EXPECT_FALSE(session.link.isConnected());
        EXPECT_FALSE(session.link.heartbeatTimer().isActive());
        EXPECT_FALSE(session.link.checkTimer().isActive());
        EXPECT_TRUE(session.link.user().isEmpty());
        // Makes sure the console did connect before its socket state is checked.
        ASSERT_NE(peer, nullptr);
        // The console closed its side.
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }, 5000));
    }
}

TEST_F(LoginTest, LogoutSecondLoginAndReload)
{
    ASSERT_EQ(runLogin("admin", server.password("admin")), QString());
    ASSERT_TRUE(waitForVehicles());
    QSignalSpy out(&login, &LoginController::loggedOut);
    login.Logout();
    EXPECT_EQ(out.count(), 1);
    // The password kept for the login lines and the user name of the dispatcher are gone.
    EXPECT_TRUE(session.link.user().isEmpty());
    // The enciphered old password must no longer appear in the line the link would send on its
    // next login.
    EXPECT_FALSE(session.link.LoginLine().contains(shell.cipher().EncryptHex(server.password("admin")).value()));
    EXPECT_TRUE(session.dispatcher.user().isEmpty());
    EXPECT_EQ(session.model.rowCount(), 0);
    EXPECT_FALSE(session.link.isConnected());
    EXPECT_TRUE(session.settings.entries().isEmpty());

    ASSERT_EQ(runLogin("dispatch", server.password("dispatch")), QString());
    ASSERT_TRUE(waitForVehicles());
    const int rows = session.model.rowCount();
    // ReloadAll empties the model at once, then loads the same number of rows again for the same
    // user.
    login.ReloadAll();
    EXPECT_EQ(session.model.rowCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !session.model.isLoading() && session.model.rowCount() == rows; }, 10000));
}

// "切换用户": nothing the first user saw is left for the second one.
TEST_F(LoginTest, NothingOfTheFirstUserRemainsForTheSecond)
{
    ASSERT_EQ(runLogin("admin", server.password("admin")), QString());
    ASSERT_TRUE(waitForVehicles());
    QStringList adminPlates;
    for (int i = 0; i < session.model.rowCount(); ++i)
        adminPlates << session.model.row(i)->plate;
    // What the panels hold by then: commands in the log, a driver card, a picture, a plate
    // overspeeding in the running line.
    session.log.append("09:00:00 向豫A00001下发命令");
    session.driverPanel.append("09:00:01 司机插卡");
    // The picture is keyed by the first admin plate with a "_1" suffix, so the picture list is not
    // empty before logout.
    session.pictures.append(PictureEntry{adminPlates.first() + "_1", {}, {}, "http://127.0.0.1/p.jpg", {}, {}});
    RGps speeding = *session.model.row(0);
    speeding.alarmText = "超速报警";
    // ProcessAlarm only reacts to alarm kinds listed here, which puts the plate on the overspeed
    // list.
    session.options.watchedAlarmKinds = "超速报警";
    session.alarms.ProcessAlarm(speeding);
    ASSERT_FALSE(session.alarms.overspeedPlates().isEmpty());
    // Set up after ProcessAlarm, so the only emission counted is the one caused by logout, which
    // must carry empty text.
    QSignalSpy runningLine(&session.alarms, &AlarmProcessor::runningLineChanged);

    login.Logout();
    EXPECT_TRUE(session.log.lines().isEmpty());
    EXPECT_TRUE(session.driverPanel.lines().isEmpty());
    EXPECT_EQ(session.pictures.count(), 0);
    EXPECT_TRUE(session.alarms.overspeedPlates().isEmpty());
    ASSERT_EQ(runningLine.count(), 1);
    EXPECT_TRUE(runningLine.first().first().toString().isEmpty());

    // The viewer sees fewer vehicles; none of the admin's others turn up.
    ASSERT_EQ(runLogin("viewer", server.password("viewer")), QString());
    ASSERT_TRUE(waitForVehicles());
    EXPECT_LT(session.model.rowCount(), adminPlates.size());
    QStringList viewerPlates;
    for (int i = 0; i < session.model.rowCount(); ++i)
        viewerPlates << session.model.row(i)->plate;
    // Lines logged after the second login may name the viewer's own vehicles, but never a plate
    // only the admin could see.
    for (const QString &line : session.log.lines())
        for (const QString &plate : adminPlates)
            if (!viewerPlates.contains(plate))
                EXPECT_FALSE(line.contains(plate)) << line.toStdString();
    EXPECT_EQ(session.pictures.count(), 0);
}

TEST(QueryClient, Q001Reply)
{
    Endpoints e = Endpoints::defaults();
    e.serverHost = "10.1.1.1";
    e.queryPort = 30009;
    QStringList entries;
    ServerSettings s(e, entries);
    const QString reply = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"GBK\"?><ROOT><resultCode></resultCode><Setting>"
        "<getaddrurl>A</getaddrurl><PicAddr>http://%ADDR:%port/pic/</PicAddr><updata>u</updata>"
        "<getaddrurl>B</getaddrurl></Setting></ROOT>");
    EXPECT_EQ(s.applyLoginReply(reply, nullptr), ServerSettings::Result::Ok);
    EXPECT_EQ(s.addressServices(), (QStringList{"A", "B"}));
    // %ADDR and %port are filled from serverHost and queryPort, keys are stored lowercased, and
    // the getaddrurl lines go to addressServices instead of the entries.
    EXPECT_EQ(entries, (QStringList{"picaddr=http://10.1.1.1:30009/pic/", "updata=u"}));
    EXPECT_EQ(s.ServerSetting("PICADDR"), "http://10.1.1.1:30009/pic/");
    // The picture base comes from host and query port plus /dbserver/, not from the PicAddr entry.
    EXPECT_EQ(s.pictureBaseAddress(), "http://10.1.1.1:30009/dbserver/");

    QString msg;
    // A non-empty resultCode means the service refused; its msg text is passed back through the
    // pointer.
    EXPECT_EQ(s.applyLoginReply("<root><resultCode>1</resultCode><msg>用户不存在</msg><Setting><a>b</a></Setting></root>", &msg),
              ServerSettings::Result::Refused);
    EXPECT_EQ(msg, "用户不存在");
    EXPECT_EQ(s.applyLoginReply("<root><unclosed>", nullptr), ServerSettings::Result::NoReply);
    EXPECT_EQ(s.applyLoginReply("", nullptr), ServerSettings::Result::NoReply);
    entries.clear();
    // An element other than root, matched without regard to case as ROOT above shows, is still Ok
    // but sets nothing, so the login goes on without settings.
    EXPECT_EQ(s.applyLoginReply("<other><Setting><a>b</a></Setting></other>", nullptr), ServerSettings::Result::Ok);
    EXPECT_TRUE(entries.isEmpty()); // not "root": no settings, the login goes on
}

TEST(QueryClient, RefreshReply)
{
    Endpoints e = Endpoints::defaults();
    e.serverHost = "10.1.1.1";
    QStringList entries{"historyurl=http://%addr/h"};
    ServerSettings s(e, entries);
    QString msg;
    // Empty or malformed replies leave the current entries untouched.
    for (const char *noAnswer : {"", "<root><unclosed>"}) {
        EXPECT_EQ(s.applyRefreshReply(noAnswer, &msg), ServerSettings::Result::NoReply);
        EXPECT_EQ(entries, QStringList{"historyurl=http://%addr/h"}) << noAnswer;
    }
    EXPECT_EQ(s.applyRefreshReply("<root><resultCode></resultCode><Setting><GetAddrUrl>http://%addr/a</GetAddrUrl>"
                                  "<HistoryUrl>http://%addr/h2</HistoryUrl></Setting></root>", &msg),
              ServerSettings::Result::Ok);
    EXPECT_EQ(entries, (QStringList{"getaddrurl=http://%addr/a", "historyurl=http://%addr/h2"})); // stored raw
    EXPECT_EQ(s.ServerSetting("historyurl"), "http://10.1.1.1/h2");
    EXPECT_EQ(s.applyRefreshReply("<root><resultCode>2</resultCode><msg>已停用</msg></root>", &msg),
              ServerSettings::Result::Refused);
    EXPECT_EQ(msg, "已停用");
    // Unlike the login reply, a refused refresh clears the stored entries.
    EXPECT_TRUE(entries.isEmpty());
}

TEST(QueryClient, PostBodyAndTemplates)
{
    // The leading "<?xml version=" stays as it is; after it, a space becomes +, and '.', quotes,
    // '=', '?', '<', '>' and '/' are percent-encoded.
    EXPECT_EQ(EncodePostBody("<?xml version=\"1.0\" encoding=\"GBK\"?><a>x y=?</a>"),
              "<?xml version=%221%2E0%22+encoding%3D%22GBK%22%3F%3E%3Ca%3Ex+y%3D%3F%3C%2Fa%3E");
    EXPECT_EQ(EncodePostBody("n=郑"), "n=%D6%A3");
    // Each %s is filled in order and percent-encoded, with a space as %20 (not + as in the POST
    // body) and '&' as %26; Chinese text is encoded as GBK bytes.
    EXPECT_EQ(FillTemplate("?QueryNum=Q006&key=%s&UserName=%s&PassWord=%s", {"a b&c", "u1", "p1"}),
              "?QueryNum=Q006&key=a%20b%26c&UserName=u1&PassWord=p1");
    EXPECT_EQ(FillTemplate("?k=%s", {"郑州"}), "?k=%D6%A3%D6%DD");
    // The four %s take longitude, latitude, 500 and "gettext" in that order; a template with fewer
    // placeholders, or a blank one, yields an empty address.
    EXPECT_EQ(AddressWorker::RequestAddress("http://h/a?x=%s&y=%s&r=%s&f=%s", 113.5, 34.25),
              "http://h/a?x=113.5&y=34.25&r=500&f=gettext");
    EXPECT_EQ(AddressWorker::RequestAddress("http://h/a?x=%s&y=%s", 0.5, 34.25), "");
    EXPECT_EQ(AddressWorker::RequestAddress("  ", 113.5, 34.25), "");
}

} // namespace
