// One measuring run of the whole console against a big fleet: starts the fleetd program with
// a demo fleet, runs the console itself (ConsoleApp: the real link, model, windows; offscreen)
// logged in as the administrator, and reports
//   - the login: "$WGX,LOGIN" sent (the link's connect finished) -> the first vehicle list
//     line dispatched -> "CS_LOGINEND" dispatched, i.e. "CS_GETLOGINUSER" sent and the
//     views filled;
//   - the console's CPU over a window of the position stream, the whole process and the
//     user-interface thread alone (/proc/self/task/<tid>/stat), and its memory (VmRSS, VmHWM),
//     with its browser processes (the picture panel's, and the map's when the map is on):
//     the resident sizes added up, and the proportional set sizes added up (shared pages once);
//   - one quick-search keystroke at a time (typed into the real box), "查询", and the
//     expansion of the biggest company of the grouped tree;
//   - an alarm storm: alarm reports at a given rate, dispatched on the user-interface thread
//     beside the stream; the longest stall of the event loop, the alarm rows and the memory.
//
//   bench_console [--vehicles 100000] [--interval 5] [--seconds 30] [--map] [--storm-seconds 60]
//                 [--storm-rate 1000] [--db FILE [--password P]] [--fleetd PATH] [--with-video]
//                 [--perf-record FILE]
//
// BENCH_MALLOC_STATS=1 prints the C library's heap statistics, arena by arena, after the CPU
// window (the reader thread's lines live in an arena of their own).
//
// --db keeps the store for the next run (seeding 100,000 vehicles takes a while); the
// administrator's password fleetd printed when it made the store is kept beside it.
//
// Without --map the map panel gets views that draw nothing (the browser processes of the
// picture panel run all the same); with it the 51 map page runs with every vehicle drawn
// ("全车描点"). fleetd is
// started from a copy in a temporary folder, so that the demo's video server (fleet-video
// beside fleetd, which reads every vehicle for minutes at start) does not share the two cores
// with the measurement; --with-video runs it as the demo does. Run with QT_QPA_PLATFORM=offscreen.
#include "app/appshell.h"
#include "app/configstore.h"
#include "fleet/fleetmodel.h"
#include "fleet/grouptreemodel.h"
#include "map/mappanel.h"
#include "map/tfrmmap.h"
#include "monitor/alarmwindow.h"
#include "monitor/mainwindow.h"
#include "monitor/quicksearchbox.h"
#include "session/consoleapp.h"
#include "session/consolesession.h"
#include "session/logincontroller.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/syscall.h>
#include <unistd.h>

namespace {

double clockTicks()
{
    return double(sysconf(_SC_CLK_TCK));
}

// utime + stime of a /proc stat file, in seconds.
double cpuSeconds(const QString &statPath)
{
    QFile f(statPath);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / clockTicks();
}

qint64 statusKb(qint64 pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Every process below `pid` (the browser engine's processes of the map).
std::vector<qint64> descendants(qint64 pid)
{
    std::vector<std::pair<qint64, qint64>> all; // pid, parent
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 p = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/%1/stat").arg(p));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            all.emplace_back(p, fields[1].toLongLong());
    }
    std::vector<qint64> out;
    std::vector<qint64> frontier{pid};
    while (!frontier.empty()) {
        const qint64 parent = frontier.back();
        frontier.pop_back();
        for (const auto &[p, pp] : all) {
            if (pp == parent) {
                out.push_back(p);
                frontier.push_back(p);
            }
        }
    }
    return out;
}

// The proportional set size of a process: its pages shared with others (the browser
// engine's library, the pages its zygote processes share with the renderers they forked)
// counted once in all, not once per process as the resident sizes are.
qint64 pssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

struct Memory
{
    qint64 rssKb = 0;
    qint64 hwmKb = 0;
    qint64 childrenRssKb = 0;
    qint64 pssKb = 0; // the console and its browser processes
    int children = 0;
};

Memory memory(qint64 ignorePid)
{
    Memory m;
    const qint64 self = ::getpid();
    m.rssKb = statusKb(self, "VmRSS:");
    m.hwmKb = statusKb(self, "VmHWM:");
    m.pssKb = pssKb(self);
    for (qint64 p : descendants(self)) {
        if (p == ignorePid)
            continue;
        m.childrenRssKb += statusKb(p, "VmRSS:");
        m.pssKb += pssKb(p);
        ++m.children;
    }
    return m;
}

// Runs the event loop for `ms` without spinning (the measured CPU is the console's own).
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    ConsoleApp::PrepareProcess();
    QApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Measures the console under a big fleet."));
    p.addHelpOption();
    auto opt = [&](const char *name, const char *help, const char *value, const char *fallback) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(fallback)});
    };
    opt("vehicles", "Vehicles of the demo fleet (a new store).", "N", "100000");
    opt("interval", "Report interval in seconds.", "S", "5");
    opt("seconds", "Length of the CPU window.", "S", "30");
    opt("storm-seconds", "Length of the alarm storm (0: none).", "S", "60");
    opt("storm-rate", "Alarm reports per second in the storm.", "N", "1000");
    opt("db", "An existing store (default: a new one in a temporary folder).", "FILE", "");
    opt("password", "The administrator's password for --db.", "P", "");
    opt("fleetd", "The fleetd program.", "PATH", FLEETD_PATH);
    opt("perf-record", "Sample the console with perf record -g during the CPU window into this file.", "FILE",
        "");
    p.addOption({QStringLiteral("map"), QStringLiteral("Run the 51 map page with every vehicle drawn.")});
    p.addOption({QStringLiteral("with-video"), QStringLiteral("Let fleetd start the demo's video server.")});
    p.process(app);
    const int vehicles = p.value(QStringLiteral("vehicles")).toInt();
    const int interval = std::max(1, p.value(QStringLiteral("interval")).toInt());
    const int seconds = std::max(1, p.value(QStringLiteral("seconds")).toInt());
    const int stormSeconds = std::max(0, p.value(QStringLiteral("storm-seconds")).toInt());
    const int stormRate = std::max(1, p.value(QStringLiteral("storm-rate")).toInt());
    const bool withMap = p.isSet(QStringLiteral("map"));

    QTemporaryDir dir;
    QString fleetdPath = p.value(QStringLiteral("fleetd"));
    if (!p.isSet(QStringLiteral("with-video"))) {
        const QString copy = dir.filePath(QStringLiteral("fleetd"));
        if (QFile::copy(fleetdPath, copy))
            fleetdPath = copy;
    }
    const QString db = p.value(QStringLiteral("db")).isEmpty() ? dir.filePath(QStringLiteral("fleet.db"))
                                                               : p.value(QStringLiteral("db"));
    // A store made by an earlier run keeps the password fleetd printed when it made it.
    const QString passwordFile = db + QStringLiteral(".admin-password");
    QString password = p.value(QStringLiteral("password"));
    if (password.isEmpty()) {
        QFile f(passwordFile);
        if (f.open(QIODevice::ReadOnly))
            password = QString::fromUtf8(f.readAll()).trimmed();
    }

    QProcess fleetd;
    fleetd.setStandardErrorFile(dir.filePath(QStringLiteral("fleetd.log")));
    QElapsedTimer started;
    started.start();
    fleetd.start(fleetdPath,
                 {QStringLiteral("--demo"), QStringLiteral("--vehicles"), QString::number(vehicles),
                  QStringLiteral("--interval"), QString::number(interval), QStringLiteral("--link-port"),
                  QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"),
                  QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--db"), db});
    quint16 linkPort = 0, httpPort = 0;
    while ((linkPort == 0 || httpPort == 0) && started.elapsed() < 900000
           && fleetd.waitForReadyRead(900000)) {
        while (fleetd.canReadLine()) {
            const QString line = QString::fromUtf8(fleetd.readLine()).trimmed();
            if (line.startsWith(QLatin1String("demo user: admin "))) {
                password = line.section(QLatin1Char(' '), 3, 3);
                QFile f(passwordFile);
                if (f.open(QIODevice::WriteOnly))
                    f.write(password.toUtf8());
            }
            if (line.startsWith(QLatin1String("link port: ")))
                linkPort = quint16(line.mid(11).toUInt());
            if (line.startsWith(QLatin1String("http port: ")))
                httpPort = quint16(line.mid(11).toUInt());
        }
    }
    if (linkPort == 0 || httpPort == 0 || password.isEmpty()) {
        std::fprintf(stderr, "fleetd did not start (or printed no password); its log: %s\n",
                     qPrintable(dir.filePath(QStringLiteral("fleetd.log"))));
        dir.setAutoRemove(false);
        return 1;
    }
    std::printf("fleetd: %d vehicles every %d s (%d reports/s), started in %.1f s\n", vehicles, interval,
                vehicles / interval, started.elapsed() / 1000.0);
    std::fflush(stdout);

    ConsoleApp::Options options;
    options.appFolder = dir.filePath(QStringLiteral("console"));
    QDir().mkpath(options.appFolder);
    options.user = QStringLiteral("admin");
    options.password = password;
    ConsoleApp console(app, options);
    ConfigStore &config = console.shell().config();
    config.WriteConfig(QStringLiteral("serverip"), QStringLiteral("127.0.0.1"));
    config.WriteConfig(QStringLiteral("dbserverport"), QString::number(httpPort));
    config.WriteConfig(QStringLiteral("serverport"), QString::number(linkPort));
    // As the demo opens it: the 51 map over the fleet with every vehicle drawn.
    config.WriteConfig(QStringLiteral("mapCenterX"), QStringLiteral("113.65"));
    config.WriteConfig(QStringLiteral("mapCenterY"), QStringLiteral("34.76"));
    config.WriteConfig(QStringLiteral("wymapzoom"), QStringLiteral("8"));
    config.WriteConfig(QStringLiteral("showtomap"), QStringLiteral("1"));
    if (!withMap)
        console.map().setViewFactory([](int, QWidget *parent) { return new Tfrmmap(parent); });

    ConsoleSession &session = console.session();
    FleetModel &model = session.model;
    MainWindow &window = console.mainWindow();
    QElapsedTimer clock;
    clock.start();
    qint64 loginSentNs = -1, firstInfoNs = -1, endStartNs = -1, endDoneNs = -1;
    QObject::connect(&session.link, &LinkSession::connectFinished, &app, [&](bool connected) {
        if (connected && loginSentNs < 0)
            loginSentNs = clock.nsecsElapsed();
    });
    session.link.setLineHandler([&](const QString &line) {
        if (firstInfoNs < 0 && line.startsWith(QLatin1String("CS_INFO ")))
            firstInfoNs = clock.nsecsElapsed();
        const bool end = endDoneNs < 0 && line == QLatin1String("CS_LOGINEND");
        if (end)
            endStartNs = clock.nsecsElapsed();
        session.dispatcher.DispatchLine(line);
        if (end)
            endDoneNs = clock.nsecsElapsed();
    });
    if (!console.start()) {
        std::fprintf(stderr, "the console did not start\n");
        return 1;
    }
    if (!QTest::qWaitFor([&] { return endDoneNs >= 0 && window.isVisible(); }, 300000)) {
        std::fprintf(stderr, "the vehicle list did not arrive\n");
        return 1;
    }
    QElapsedTimer paint;
    paint.start();
    QCoreApplication::processEvents(); // the first paint of the filled views
    const double firstPaintMs = ms(paint.nsecsElapsed());
    const Memory afterLogin = memory(fleetd.processId());
    std::printf(
        "login: \"$WGX,LOGIN\" sent -> first CS_INFO dispatched %.0f ms -> CS_LOGINEND dispatched "
        "%.0f ms (its handling, CS_GETLOGINUSER and the views: %.0f ms) = %.0f ms; first paint %.0f ms; "
        "%d rows\n",
        ms(firstInfoNs - loginSentNs), ms(endStartNs - firstInfoNs), ms(endDoneNs - endStartNs),
        ms(endDoneNs - loginSentNs), firstPaintMs, model.rowCount());
    std::printf("memory after the login: console %.0f MiB (peak %.0f MiB), %d browser processes %.0f MiB\n",
                afterLogin.rssKb / 1024.0, afterLogin.hwmKb / 1024.0, afterLogin.children,
                afterLogin.childrenRssKb / 1024.0);
    std::fflush(stdout);

    // The stream: CPU of the process and of this (the user-interface) thread.
    wait((interval + 3) * 1000);
    const QString selfStat = QStringLiteral("/proc/self/stat");
    const QString uiStat = QStringLiteral("/proc/self/task/%1/stat").arg(::syscall(SYS_gettid));
    QProcess perf;
    if (!p.value(QStringLiteral("perf-record")).isEmpty()) {
        perf.start(QStringLiteral("perf"),
                   {QStringLiteral("record"), QStringLiteral("-e"), QStringLiteral("cpu-clock"),
                    QStringLiteral("-g"), QStringLiteral("-o"), p.value(QStringLiteral("perf-record")),
                    QStringLiteral("-p"), QString::number(::getpid())});
        perf.waitForStarted();
        wait(500);
    }
    const double cpu0 = cpuSeconds(selfStat), ui0 = cpuSeconds(uiStat);
    QElapsedTimer window0;
    window0.start();
    const qint64 lines0 = qint64(session.link.queuedLines());
    wait(seconds * 1000);
    const double wall = window0.nsecsElapsed() / 1e9;
    const double cpu = (cpuSeconds(selfStat) - cpu0) / wall * 100.0;
    const double ui = (cpuSeconds(uiStat) - ui0) / wall * 100.0;
    Q_UNUSED(lines0)
    if (perf.state() != QProcess::NotRunning) {
        perf.terminate();
        perf.waitForFinished(60000);
    }
    const Memory stream = memory(fleetd.processId());
    std::printf(
        "stream: console CPU %.1f%% of a core, user-interface thread %.1f%%; memory %.0f MiB (peak %.0f "
        "MiB), browser processes %.0f MiB, together %.0f MiB\n",
        cpu, ui, stream.rssKb / 1024.0, stream.hwmKb / 1024.0, stream.childrenRssKb / 1024.0,
        (stream.rssKb + stream.childrenRssKb) / 1024.0);
#ifdef __GLIBC__
    const struct mallinfo2 heap = mallinfo2();
    std::printf("stream: proportional set sizes together %.0f MiB; console heap in use %.0f MiB, free but held "
                "%.0f MiB\n",
                stream.pssKb / 1024.0, double(heap.uordblks + heap.hblkhd) / 1048576.0,
                double(heap.fordblks) / 1048576.0);
    if (qEnvironmentVariableIsSet("BENCH_MALLOC_STATS"))
        malloc_stats();
#endif
    std::fflush(stdout);

    // Quick search: the digits of a plate typed one by one into the box, then "查询".
    {
        auto *box = window.quickSearch(); // a QComboBox whose line edit filters as typed
        const RGps *target = model.row(model.rowCount() / 2);
        QString typed = target->plate.right(5);
        box->setFocus();
        box->lineEdit()->clear();
        std::vector<double> keys;
        for (const QChar c : typed) {
            QElapsedTimer t;
            t.start();
            QTest::keyClick(box->lineEdit(), c.toLatin1());
            QCoreApplication::processEvents();
            keys.push_back(ms(t.nsecsElapsed()));
        }
        QElapsedTimer t;
        t.start();
        window.searchNext();
        QCoreApplication::processEvents();
        const double searchMs = ms(t.nsecsElapsed());
        QString list;
        for (double k : keys)
            list += QString::number(k, 'f', 0) + QLatin1Char(' ');
        std::printf("quick search: keystrokes \"%s\" %s ms (max %.0f ms), %d items shown; \"查询\" %.1f ms\n",
                    qPrintable(typed), qPrintable(list.trimmed()),
                    *std::max_element(keys.begin(), keys.end()), box->count(), searchMs);
        box->lineEdit()->clear();
        QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
        QCoreApplication::processEvents();
    }

    // The biggest company (most vehicles directly below it), expanded in the tree.
    {
        const GroupNode *biggest = nullptr;
        size_t most = 0;
        std::vector<const GroupNode *> stack{model.root()};
        while (!stack.empty()) {
            const GroupNode *n = stack.back();
            stack.pop_back();
            size_t direct = 0;
            for (const auto &c : n->children) {
                if (c->isCompany)
                    stack.push_back(c.get());
                else
                    ++direct;
            }
            if (n != model.root() && direct > most) {
                most = direct;
                biggest = n;
            }
        }
        if (biggest) {
            QTreeView *tree = window.tree();
            std::vector<QModelIndex> path;
            for (const GroupNode *n = biggest; n && n != model.root(); n = n->parent)
                path.push_back(window.treeModel()->indexOf(n));
            std::reverse(path.begin(), path.end());
            for (size_t i = 0; i + 1 < path.size(); ++i)
                tree->expand(path[i]);
            tree->collapse(path.back());
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            tree->expand(path.back());
            tree->scrollTo(path.back(), QAbstractItemView::PositionAtTop);
            QCoreApplication::processEvents();
            const double expandMs = ms(t.nsecsElapsed());
            std::printf("tree: expanding \"%s\" with %zu vehicles %.1f ms\n", qPrintable(biggest->name), most,
                        expandMs);
        }
    }
    std::fflush(stdout);

    // Alarm storm: alarm reports beside the stream, in rounds of 10 ms; a 5 ms timer probes
    // how long the event loop is held.
    if (stormSeconds > 0) {
        const QStringList kinds{QStringLiteral("超速报警"), QStringLiteral("盗警"),
                                QStringLiteral("手动报警"), QStringLiteral("断电报警")};
        const int perRound = std::max(1, stormRate / 100);
        std::vector<double> gaps;
        QElapsedTimer probeClock;
        probeClock.start();
        qint64 lastProbe = probeClock.nsecsElapsed();
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = probeClock.nsecsElapsed();
            gaps.push_back(ms(now - lastProbe));
            lastProbe = now;
        });
        int sent = 0;
        QTimer storm;
        storm.setInterval(10);
        QObject::connect(&storm, &QTimer::timeout, [&] {
            const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
            for (int i = 0; i < perRound; ++i, ++sent) {
                const RGps *row = model.row(int((qint64(sent) * 7919) % model.rowCount()));
                session.dispatcher.DispatchLine(
                    QStringLiteral("SS_GPSPOS %1,%2,%3,113.6%4,34.7%5,%6.0,东,100.0,1,%7")
                        .arg(row->plate, row->terminalNo, now)
                        .arg(sent % 10000)
                        .arg(sent % 7000)
                        .arg(60 + sent % 40)
                        .arg(kinds[sent % kinds.size()]));
            }
        });
        const Memory before = memory(fleetd.processId());
        const double cpuBefore = cpuSeconds(selfStat), uiBefore = cpuSeconds(uiStat);
        QElapsedTimer stormClock;
        stormClock.start();
        probe.start();
        storm.start();
        wait(stormSeconds * 1000);
        storm.stop();
        probe.stop();
        const double stormWall = stormClock.nsecsElapsed() / 1e9;
        const double stormCpu = (cpuSeconds(selfStat) - cpuBefore) / stormWall * 100.0;
        const double stormUi = (cpuSeconds(uiStat) - uiBefore) / stormWall * 100.0;
        const Memory after = memory(fleetd.processId());
        AlarmWindow *alarms = window.alarmWindow();
        std::printf("alarm storm: %d alarm reports in %.0f s; event loop held p99 %.0f ms, max %.0f ms; "
                    "CPU %.1f%% (user-interface thread %.1f%%); alarm rows %d; memory %.0f -> %.0f MiB\n",
                    sent, stormWall, percentile(gaps, 0.99), percentile(gaps, 1.0), stormCpu, stormUi,
                    alarms ? alarms->book().count() : -1, before.rssKb / 1024.0, after.rssKb / 1024.0);
    }
    std::fflush(stdout);

    window.setConfirmClose(false);
    console.login().Shutdown();
    fleetd.terminate();
    fleetd.waitForFinished(120000);
    return 0;
}
