// The main window under a big fleet, with the real views in an offscreen window:
// - the share of one second the user-interface thread is busy when 5,000 position reports a
//   second arrive for 50,000 loaded vehicles (dispatch plus the repaints they cause);
// - sorting the live list by "更新时间" with 50,000 rows;
// - from "确定" to the main window showing a 10,000-vehicle fleet from fleetd on loopback.
// Run with QT_QPA_PLATFORM=offscreen.
#include "app/appshell.h"
#include "session/consolesession.h"
#include "fleet/livelistmodel.h"
#include "session/logincontroller.h"
#include "monitor/mainwindow.h"
#include "fleetserver.h"
#include "net/http.h"
#include "support/scriptedprompter.h"
#include "support/tempdir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

// A transport that answers every request with an empty body and cancels nothing, so the console
// can run with no HTTP server behind it.
struct Offline : HttpTransport
{
    QByteArray get(const QString &) override { return {}; }
    QByteArray post(const QString &, const QByteArray &, const QByteArray &) override { return {}; }
    void cancelAll() override {}
};

// Members are built in declaration order, not initializer order: dir, clock, shell, session,
// login, prompter, window. So shell gets the path of a folder that already exists, and window gets
// a built prompter. Reordering the fields would hand a member one that is not yet constructed.
struct Console
{
    explicit Console(HttpTransport &t) : shell(dir.path()), session(shell, clock, t), login(session), window(session, login, prompter)
    {
        shell.initialiseStorage();
        window.setConfirmClose(false);
    }
    void loadFleet(int vehicles)
    {
        // Sets the link's confirmed flag by hand, since no real connection ever logs in here.
        session.link.state().confirmed = true;
        // The login sequence is replayed in order: reply, 50 companies, the vehicles, then
        // CS_LOGINEND. For example, vehicle i=123 goes to company 123%50+1 = 24 with plate 豫A123.
        session.dispatcher.DispatchLine("CS_LOGINREPLAY 2,1,0");
        for (int c = 0; c < 50; ++c)
            session.dispatcher.DispatchLine(QStringLiteral("CS_INFO %1,0,公司%1,%1").arg(c + 1));
        // Every vehicle starts with a report time 30 seconds in the past.
        const QString time = clock.now().addSecs(-30).toString("yyyy-MM-dd_hh:mm:ss");
        for (int i = 0; i < vehicles; ++i)
            session.dispatcher.DispatchLine(QStringLiteral("CS_INFO %1,0,公司%1,%2,豫A%2,S%2,T%2,%3,10,东,1,1,,113.5,34.5,张,0,李,139,80,1路,0,,,2020")
                                                .arg(i % 50 + 1).arg(i).arg(time));
        session.dispatcher.DispatchLine("CS_LOGINEND");
    }

    TestFolder dir;
    SystemClock clock;
    AppShell shell;
    ConsoleSession session;
    LoginController login;
    ScriptedPrompter prompter;
    MainWindow window;
};

void BM_UiThreadBusyAt5000ReportsPerSecond(benchmark::State &state)
{
    Offline offline;
    Console c(offline);
    c.loadFleet(50000);
    c.window.resize(1600, 1000);
    c.window.show();
    QTest::qWaitForWindowExposed(&c.window);
    QStringList lines;
    const QString now = QDateTime::currentDateTime().toString("yyyy-MM-dd_hh:mm:ss");
    // Since 7919 and 50000 share no factor, the 5,000 plates are all different vehicles. For
    // example, k=1 gives 豫A7919 and k=7 gives 55433%50000 = 豫A5433.
    for (int k = 0; k < 5000; ++k)
        lines << QStringLiteral("SS_GPSPOS 豫A%1,T%1,%2,113.%3,34.5,%4,东,%5,1,0").arg((k * 7919) % 50000).arg(now).arg(100000 + k).arg(k % 90).arg(k);
    double busySeconds = 0;
    for (auto _ : state) {
        // One second of the link: 100 dispatch rounds of 50 lines, each followed by the
        // events (repaints) they caused. Only the work is timed, not the idle rest.
        QElapsedTimer busy;
        busy.start();
        // 100 rounds of 50 lines use lines[0..4999] exactly once per iteration.
        for (int round = 0; round < 100; ++round) {
            for (int i = 0; i < 50; ++i)
                c.session.dispatcher.DispatchLine(lines[round * 50 + i]);
            QCoreApplication::processEvents();
        }
        busySeconds = busy.nsecsElapsed() / 1e9;
        // Manual time records only the busy work of the one-second batch, so the figure reads
        // directly as the busy share of a second.
        state.SetIterationTime(busySeconds);
    }
    // Only the last iteration's value is kept in the counter.
    state.counters["busy_share_of_1s"] = busySeconds;
}
BENCHMARK(BM_UiThreadBusyAt5000ReportsPerSecond)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortLiveListByUpdateTime(benchmark::State &state)
{
    Offline offline;
    Console c(offline);
    c.loadFleet(50000);
    c.window.resize(1600, 1000);
    c.window.show();
    QTest::qWaitForWindowExposed(&c.window);
    Qt::SortOrder order = Qt::AscendingOrder;
    for (auto _ : state) {
        c.window.liveModel()->sort(LiveListModel::UpdateTime, order);
        QCoreApplication::processEvents();
        // Alternating the order makes each sort reverse the rows rather than find them already
        // sorted.
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
}
BENCHMARK(BM_SortLiveListByUpdateTime)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LoginToMainWindow10000(benchmark::State &state)
{
    TestFolder serverDir;
    FleetServer::Options o;
    o.dbPath = serverDir.path("fleet.db");
    o.demo = true;
    o.vehicles = 10000;
    o.linkPort = 0;
    o.httpPort = 0;
    FleetServer server(o);
    QString error;
    if (!server.start(&error)) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    QString password;
    // The password is the fourth space-separated word of the "demo user: admin …" line the server
    // prints.
    for (const QString &line : server.userLines())
        if (line.startsWith("demo user: admin "))
            password = line.section(' ', 3, 3);
    CurlTransport transport;
    Console c(transport);
    c.shell.config().WriteConfig("serverip", "127.0.0.1");
    c.shell.config().WriteConfig("dbserverport", QString::number(server.httpPort()));
    c.shell.config().WriteConfig("serverport", QString::number(server.linkPort()));
    // The window appears only when the login succeeds, and the wait below requires it to be
    // visible.
    QObject::connect(&c.login, &LoginController::loginSucceeded, &c.window, [&] { c.window.show(); });
    int vehicles = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        c.login.DoLogin("admin", password, false);
        // The wait ends once the window is visible, loading has stopped and at least 10,000 rows
        // are in, or after 30 s.
        const bool done = QTest::qWaitFor([&] {
            return c.window.isVisible() && !c.session.model.isLoading() && c.session.model.rowCount() >= 10000;
        }, 30000);
        QCoreApplication::processEvents(); // the first paint of the filled views
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        vehicles = c.session.model.rowCount();
        if (!done)
            state.SkipWithError("the fleet did not arrive");
        // Logging out resets the session, so each iteration measures a full login from scratch.
        c.login.Logout();
    }
    state.counters["vehicles"] = vehicles;
}
BENCHMARK(BM_LoginToMainWindow10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    // The platform must be set before QApplication is constructed, because that is where it is
    // chosen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
