// Commands from the console reach fleetd's simulated terminals, and their answers come back
// into the log; alarms are acknowledged on the terminals; station checks are answered.
#include "app/appshell.h"
#include "commands/stationcheck.h"
#include "commands/vehiclecommands.h"
#include "fleet/alarmbook.h"
#include "session/consolesession.h"
#include "session/logincontroller.h"
#include "fleet/sinks.h"
#include "net/http.h"
#include "serverfixture.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Hands watched alarms to an alarm book, as the alarm window does.
struct BookWindow : AlarmWindowSink
{
    // Holds a reference, so the book must outlive this window; the tests declare the book first.
    explicit BookWindow(AlarmBook &book) : book(book) {}
    // There is no window to show. AddAlarm ignores its flag and only records the row in the book.
    void ensureAlarmWindow(bool) override {}
    void AddAlarm(RGps &row, bool) override { book.AddAlarm(row); }
    AlarmBook &book;
};

// Runs a server for each test with a console session wired to it; tune lets derived fixtures
// change the server's options as it is built. Members are built in declaration order, so the
// server and folder exist before the shell and session that use them.
class CommandsEndToEnd : public ::testing::Test
{
protected:
    explicit CommandsEndToEnd(std::function<void(FleetServer::Options &)> tune = {})
        : server(std::move(tune)), shell(folder.path()), session(shell, clock, transport), login(session),
          commands(session.model, session.link, session.notifier, prompter, session.positions, shell.cipher())
    {
        // Storage is prepared first, then the configuration is pointed at this server's HTTP and
        // link ports on the local address.
        shell.initialiseStorage();
        shell.config().WriteConfig("serverip", "127.0.0.1");
        shell.config().WriteConfig("dbserverport", QString::number(server.server->httpPort()));
        shell.config().WriteConfig("serverport", QString::number(server.server->linkPort()));
        login.setReplyWaitMs(2000);
    }

    // Logs in as admin and waits up to 15 s for success. It then waits up to 10 s until the
    // vehicle model has finished loading and holds at least one row.
    void logIn()
    {
        QSignalSpy ok(&login, &LoginController::loginSucceeded);
        login.DoLogin("admin", server.password("admin"), false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return ok.count() > 0; }, 15000));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !session.model.isLoading() && session.model.rowCount() > 0; }, 10000));
    }

    // Waits until a log line ends with `tail`.
    bool logged(const QString &tail, int ms = 8000)
    {
        // qWaitFor keeps running the event loop while it polls, so replies arriving over the link
        // are handled during the wait. A line matches when it ends with tail.
        return QTest::qWaitFor(
            [&] {
                for (const QString &l : session.log.lines())
                    if (l.endsWith(tail))
                        return true;
                return false;
            },
            ms);
    }

    ServerUnderTest server;
    TestFolder folder;
    ManualClock clock{QDateTime::currentDateTime()};
    CurlTransport transport{HttpOptions{2000, 1024, 5}};
    AppShell shell;
    ConsoleSession session;
    LoginController login;
    ScriptedPrompter prompter;
    VehicleCommands commands;
};

class AlarmsEndToEnd : public CommandsEndToEnd
{
protected:
    // More vehicles and a high alarm rate, so that several alarms arrive within the test's 20 s
    // wait.
    AlarmsEndToEnd()
        : CommandsEndToEnd([](FleetServer::Options &o) {
              o.vehicles = 20;
              o.simulation.alarmsPerMinute = 120;
          })
    {
    }
};

class StationCheckEndToEnd : public CommandsEndToEnd
{
protected:
    // A one-second check interval, so that a station check arrives soon after login.
    StationCheckEndToEnd() : CommandsEndToEnd([](FleetServer::Options &o) { o.stationCheckIntervalSec = 1; }) {}
};

} // namespace

TEST_F(CommandsEndToEnd, EachCommandIsLoggedAndAnsweredByItsTerminal)
{
    logIn();
    RGps *row = session.model.row(0);
    ASSERT_NE(row, nullptr);
    const QString plate = row->plate;
    // Terminal replies start with a full-width colon and end the head with a semicolon, which sets
    // them apart from the console's own "车辆:" send lines.
    const QString replyHead = QStringLiteral("车辆：") + plate + QStringLiteral(";");

    commands.Locate(row);
    EXPECT_TRUE(logged(QStringLiteral("车辆:") + plate + QStringLiteral(",定位、查询里程命令发送成功")));

    prompter.texts = {QStringLiteral("15")};
    prompter.answers = {Prompter::Answer::Ok};
    commands.ReportInterval(TargetMode::Focused, row);
    EXPECT_TRUE(logged(QStringLiteral("车辆:") + plate + QStringLiteral(",设置时间间隔命令发送成功")));
    EXPECT_TRUE(logged(replyHead + QStringLiteral("设置时间间隔成功(15秒)")));

    // 85.5 is rounded half to even to 86 and the unparsable seconds become 0, and these are the
    // values the terminal echoes back.
    commands.SpeedLimit(TargetMode::Focused, row, QStringLiteral("85.5"), QStringLiteral("x"));
    EXPECT_TRUE(logged(QStringLiteral("车辆:") + plate + QStringLiteral(",报警速度命令发送成功")));
    EXPECT_TRUE(logged(replyHead + QStringLiteral("限速设置成功(86公里/小时;0秒)")));

    prompter.answers = {Prompter::Answer::Yes};
    commands.DispatchFocused(row, true, QStringLiteral("请回电话"));
    EXPECT_TRUE(logged(QStringLiteral("车辆:") + plate + QStringLiteral(",调度短信发送成功")));
    EXPECT_TRUE(logged(replyHead + QStringLiteral("收到调度信息:请回电话")));

    // The Ok confirms the cancel. Two replies come back, one for each of the two lines CancelAlarm
    // sends.
    prompter.answers = {Prompter::Answer::Ok};
    commands.CancelAlarm(row);
    EXPECT_TRUE(logged(QStringLiteral("车辆:") + plate + QStringLiteral(",取消报警命令发送成功")));
    EXPECT_TRUE(logged(replyHead + QStringLiteral("报警已解除")));
    EXPECT_TRUE(logged(replyHead + QStringLiteral("报警已确认")));
}

TEST_F(AlarmsEndToEnd, CancelAllClearsTheAlarmsOnTheTerminals)
{
    // The window is attached before login, so alarms that arrive during login are booked too.
    AlarmBook book(session.options, clock, &session.link, &session.notifier);
    BookWindow window(book);
    session.alarms.setWindow(&window);
    logIn();
    // Wait for a few vehicles with raised (not overspeed) alarms.
    const Simulator &sim = server.server->simulator();
    // Collects the terminals with at least one alarm other than overspeed; the test waits until
    // there are three.
    auto raised = [&] {
        QSet<QString> out;
        for (int i = 0; i < book.count(); ++i)
            if (book.entry(i).alarmText != QStringLiteral("超速报警"))
                out.insert(book.entry(i).terminalNo);
        return out;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return raised().size() >= 3; }, 20000));
    const QSet<QString> alarmed = raised();

    book.CancelAll();
    // After CancelAll every entry is marked handled.
    for (int i = 0; i < book.count(); ++i)
        EXPECT_TRUE(book.entry(i).handled);
    // Once per vehicle, however many rows it has.
    QSet<QString> plates;
    for (int i = 0; i < book.count(); ++i)
        plates.insert(book.entry(i).plate);
    for (const QString &plate : plates)
        EXPECT_EQ(session.log.lines().filter(QStringLiteral("车辆 ") + plate + QStringLiteral(" 发送解除报警成功")).size(), 1)
            << plate.toStdString();
    // Every alarmed terminal answers that its alarm is cleared and confirmed.
    for (const QString &t : alarmed) {
        // The simulator's index leads to the plate that this terminal's replies start with.
        const int index = sim.indexOf(t);
        ASSERT_GE(index, 0);
        const QString head = QStringLiteral("车辆：") + sim.terminals()[index].plate + QStringLiteral(";");
        EXPECT_TRUE(logged(head + QStringLiteral("报警已解除"))) << t.toStdString();
        EXPECT_TRUE(logged(head + QStringLiteral("报警已确认"))) << t.toStdString();
    }
    // Detached before the book and window go out of scope, because the session lives on in the
    // fixture.
    session.alarms.setWindow(nullptr);
}

TEST_F(StationCheckEndToEnd, TheCheckIsShownDecipheredAndAnswered)
{
    // Registered with the dispatcher before login so the first check is caught; the shown signal
    // marks its arrival.
    StationCheck check(session.link, shell.cipher());
    session.dispatcher.setStationCheck(&check);
    QSignalSpy shown(&check, &StationCheck::shown);
    logIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, 8000));
    EXPECT_EQ(check.asker(), QStringLiteral("值班长"));
    EXPECT_TRUE(check.question().contains(QStringLiteral("查岗")));
    // The answer is padded with spaces. Answer returns true, and afterwards the check is no longer
    // shown.
    check.setAnswer(QStringLiteral("  张三在岗  "));
    EXPECT_TRUE(check.Answer());
    EXPECT_FALSE(check.isShown());
    // Detached before the check on this stack goes away.
    session.dispatcher.setStationCheck(nullptr);
}
