// One measuring run of fleetd under load: starts the fleetd program with a fleet of simulated
// vehicles, connects consoles over TCP that log in and read their vehicle list, and then, for
// a fixed window, measures
//   - the reports each console receives per second,
//   - how far they arrive behind their GPS time,
//   - the round trip of a locate command ("CS_GETDISTANCE") to the terminal's report, which
//     queues behind the stream on the same link (millisecond precision),
//   - fleetd's CPU (from /proc/<pid>/stat) and memory (VmRSS, VmHWM),
//   - the positions the store gained per second.
//
//   bench_load [--vehicles 100000] [--interval 10] [--consoles 4] [--seconds 60]
//              [--db FILE|postgresql://...] [--user admin --password P] [--probes 5]
//              [--fleetd PATH] [--perf-record FILE]
//
// Without --db the store is a new SQLite file in a temporary folder and the password is the
// one fleetd prints when it creates the store. With --perf-record, `perf record -g` samples
// fleetd during the window.
//
// The GPS time of a report has whole seconds, so "receipt - GPS time" overstates the delay of
// each report by the fraction of the second in which it was made, between 0 and 1 s, on
// average 0.5 s (the fleet's report times are spread evenly); the mean is given as measured
// and with that half second taken off. The locate round trip has no such rounding.
#include "app/cipher.h"
#include "app/gbk.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

struct Window
{
    std::atomic<qint64> fromMs{0}; // 0 until the consoles are ready
    qint64 toMs = 0;
};

struct ConsoleResult
{
    bool listComplete = false;
    qint64 listMs = 0; // login to the end of the vehicle list
    qint64 listLines = 0;
    qint64 reports = 0;
    qint64 probesSent = 0;
    std::vector<double> delays;   // s, receipt - GPS second
    std::vector<double> roundTrips; // ms, locate command to its report
    std::vector<std::pair<double, QString>> photos; // ms from "CS_GETPIC" to "SC_GETPIC", picture path
    QString error;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double mean(const std::vector<double> &v)
{
    if (v.empty())
        return -1;
    double sum = 0;
    for (double d : v)
        sum += d;
    return sum / double(v.size());
}

// The epoch second of a "yyyy-MM-dd_HH:mm:ss" local time; the last few stamps are cached
// (a second's reports share one).
class StampCache
{
public:
    qint64 secs(QByteArrayView stamp)
    {
        for (const auto &[text, value] : m_recent)
            if (text == stamp)
                return value;
        const QDateTime t =
            QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
        const qint64 v = t.isValid() ? t.toSecsSinceEpoch() : -1;
        m_recent[m_next] = {stamp.toByteArray(), v};
        m_next = (m_next + 1) % m_recent.size();
        return v;
    }

private:
    std::array<std::pair<QByteArray, qint64>, 4> m_recent;
    size_t m_next = 0;
};

// One console on its own thread with blocking reads: logs in, reads its list, then measures
// within the window and sends locate commands at `probesPerSec`.
void runConsole(quint16 port, QString user, QString password, Window *window, int probesPerSec, int photos,
                std::atomic<int> *ready, ConsoleResult *out)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(10000)) {
        out->error = QStringLiteral("no connection");
        ready->fetch_add(1);
        return;
    }
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const Cipher c;
    s.write(Gbk::encode(QStringLiteral("$WGX,LOGIN,") + c.EncryptHex(user).value() + QLatin1Char(',')
                        + c.EncryptHex(password).value() + QStringLiteral(",2018.138\r\n")));
    s.flush();
    QElapsedTimer sinceLogin;
    sinceLogin.start();
    StampCache stamps;
    QByteArray buf;
    // The probe: one terminal at a time, chosen among those that just reported (their next
    // regular report is an interval away, so the report that comes is the answer).
    QByteArray probeTerminal;
    qint64 probeSentMs = 0;
    qint64 nextProbeMs = 0;
    QByteArray lastReporter;
    bool countedReady = false;
    // After the window: photos, one at a time, of terminals that just reported, at the largest
    // size; each timed from the command to the picture's announcement.
    QByteArray photoTerminal;
    qint64 photoSentMs = 0;
    for (;;) {
        const qint64 now0 = QDateTime::currentMSecsSinceEpoch();
        const qint64 from = window->fromMs.load();
        if (from > 0 && now0 >= window->toMs) {
            if (qsizetype(out->photos.size()) >= photos || now0 >= window->toMs + 60000LL * std::max(1, photos))
                break;
            if (photoTerminal.isEmpty() && !lastReporter.isEmpty()) {
                photoTerminal = lastReporter;
                photoSentMs = now0;
                s.write("CS_GETPIC " + photoTerminal + ",0,3\r\n");
                s.flush();
            } else if (!photoTerminal.isEmpty() && now0 - photoSentMs > 30000) {
                photoTerminal.clear(); // no picture: another terminal is asked
            }
        }
        if (from > 0 && now0 >= from && probesPerSec > 0 && probeTerminal.isEmpty() && now0 >= nextProbeMs
            && !lastReporter.isEmpty()) {
            probeTerminal = lastReporter;
            probeSentMs = now0;
            s.write("CS_GETDISTANCE " + probeTerminal + "\r\n");
            s.flush();
            ++out->probesSent;
            nextProbeMs = now0 + 1000 / probesPerSec;
        }
        if (!s.waitForReadyRead(50)) {
            if (s.state() != QAbstractSocket::ConnectedState) {
                out->error = QStringLiteral("disconnected");
                break;
            }
            if (probeTerminal.size() && now0 - probeSentMs > 30000)
                probeTerminal.clear(); // lost; counted as sent, not answered
            continue;
        }
        buf += s.readAll();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const bool measuring = from > 0 && now >= from && now < window->toMs;
        qsizetype start = 0;
        for (qsizetype nl; (nl = buf.indexOf('\n', start)) >= 0; start = nl + 1) {
            QByteArrayView line(buf.constData() + start, nl - start);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!out->listComplete) {
                if (line == "CS_LOGINEND") {
                    out->listComplete = true;
                    out->listMs = sinceLogin.elapsed();
                    if (!countedReady) {
                        countedReady = true;
                        ready->fetch_add(1);
                    }
                } else if (line.startsWith("CS_INFO ")) {
                    ++out->listLines;
                } else if (line.startsWith("CS_LOGINREPLAY 1")) {
                    out->error = QStringLiteral("login refused");
                    ready->fetch_add(1);
                    return;
                }
                continue;
            }
            if (!photoTerminal.isEmpty() && line.startsWith("SC_GETPIC " + photoTerminal + ',')) {
                out->photos.emplace_back(double(now - photoSentMs),
                                         QString::fromLatin1(line.sliced(line.lastIndexOf(',') + 1)));
                photoTerminal.clear();
                continue;
            }
            if (!line.startsWith("SS_GPSPOS "))
                continue;
            // Fields: plate, terminal, GPS time, ...; the plate is GBK, the rest ASCII.
            const qsizetype c1 = line.indexOf(',', 10);
            const qsizetype c2 = c1 < 0 ? -1 : line.indexOf(',', c1 + 1);
            if (c2 < 0 || line.size() < c2 + 20)
                continue;
            const QByteArrayView terminal = line.sliced(c1 + 1, c2 - c1 - 1);
            if (!probeTerminal.isEmpty() && terminal == probeTerminal) {
                if (measuring)
                    out->roundTrips.push_back(double(now - probeSentMs));
                probeTerminal.clear();
                continue; // the answer, not a regular report
            }
            lastReporter = terminal.toByteArray();
            if (!measuring)
                continue;
            ++out->reports;
            const qint64 gps = stamps.secs(line.sliced(c2 + 1, 19));
            if (gps > 0)
                out->delays.push_back(double(now - gps * 1000) / 1000.0);
        }
        buf.remove(0, start);
    }
}

struct ProcStat
{
    double cpuSecs = 0;
    qint64 rssKb = 0;
    qint64 hwmKb = 0;
};

ProcStat readProc(qint64 pid)
{
    ProcStat st;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name (which is in parentheses and may hold blanks).
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        if (f.size() > 13)
            st.cpuSecs = double(f[11].toLongLong() + f[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                st.rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
            if (line.startsWith("VmHWM:"))
                st.hwmKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return st;
}

// Positions in the store: SQLite through Qt, PostgreSQL through psql.
qint64 storedPositions(const QString &db)
{
    if (db.startsWith(QLatin1String("postgres"))) {
        QProcess psql;
        psql.start(QStringLiteral("psql"), {db, QStringLiteral("-Atc"), QStringLiteral("SELECT count(*) FROM positions")});
        if (!psql.waitForFinished(60000) || psql.exitCode() != 0)
            return -1;
        return psql.readAllStandardOutput().trimmed().toLongLong();
    }
    qint64 n = -1;
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        d.setDatabaseName(db);
        d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (d.open()) {
            QSqlQuery q(d);
            if (q.exec(QStringLiteral("SELECT count(*) FROM positions")) && q.next())
                n = q.value(0).toLongLong();
        }
        d.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("count"));
    return n;
}

QString loadText()
{
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3)
        return QStringLiteral("?");
    return QStringLiteral("%1 %2 %3").arg(l[0], 0, 'f', 2).arg(l[1], 0, 'f', 2).arg(l[2], 0, 'f', 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Measures fleetd's position stream under load."));
    p.addHelpOption();
    auto opt = [&](const char *name, const char *help, const char *value, const char *fallback) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(fallback)});
    };
    opt("vehicles", "Simulated vehicles (a new store).", "N", "100000");
    opt("interval", "Report interval in seconds.", "S", "10");
    opt("consoles", "Consoles logged in as the user.", "N", "4");
    opt("seconds", "Length of the measuring window.", "S", "60");
    opt("warmup", "Seconds between the last vehicle list and the window (default: interval + 5).", "S", "");
    opt("probes", "Locate commands per console per second.", "N", "5");
    opt("db", "Store: a file or a postgresql:// address (default: a new file in a temporary folder).", "DB", "");
    opt("user", "User the consoles log in as.", "NAME", "admin");
    opt("password", "Its password (default: the one fleetd prints for a new store).", "P", "");
    opt("fleetd", "The fleetd program.", "PATH", FLEETD_PATH);
    opt("perf-record", "Sample fleetd with perf record -g during the window into this file.", "FILE", "");
    p.addOption({QStringLiteral("terminals"),
                 QStringLiteral("Drive the fleet over the terminal protocol: fleetd --demo with fleet-terminals "
                                "(found beside fleetd; fleet-video is left out) instead of the in-process "
                                "simulation.")});
    opt("photos", "With --terminals: photos asked for after the window (largest size), timed.", "N", "5");
    p.process(app);
    const int vehicles = p.value(QStringLiteral("vehicles")).toInt();
    const int interval = std::max(1, p.value(QStringLiteral("interval")).toInt());
    const int consoles = std::max(1, p.value(QStringLiteral("consoles")).toInt());
    const int seconds = std::max(1, p.value(QStringLiteral("seconds")).toInt());
    const int warmup = p.value(QStringLiteral("warmup")).isEmpty() ? interval + 5
                                                                    : p.value(QStringLiteral("warmup")).toInt();
    const int probes = p.value(QStringLiteral("probes")).toInt();
    const bool terminals = p.isSet(QStringLiteral("terminals"));
    const int photos = terminals ? std::max(0, p.value(QStringLiteral("photos")).toInt()) : 0;
    QTemporaryDir dir;
    const QString db =
        p.value(QStringLiteral("db")).isEmpty() ? dir.filePath(QStringLiteral("load.db")) : p.value(QStringLiteral("db"));
    const QString engine = db.startsWith(QLatin1String("postgres")) ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
    QString password = p.value(QStringLiteral("password"));
    const QString user = p.value(QStringLiteral("user"));

    std::printf("load at start: %s\n", qPrintable(loadText()));
    QProcess fleetd;
    fleetd.setStandardErrorFile(dir.filePath(QStringLiteral("fleetd.log")));
    // The history writer logs each transaction; the summary below reads them.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("fleetd.history.debug=true"));
    fleetd.setProcessEnvironment(env);
    QString program = p.value(QStringLiteral("fleetd"));
    if (terminals) {
        // fleetd and fleet-terminals from a folder of their own, without the demo's video server
        // (which reads every vehicle for minutes at start and would share the cores).
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        const QFileInfo fleetdFile(program);
        for (const QString name : {QStringLiteral("fleetd"), QStringLiteral("fleet-terminals")}) {
            if (!QFile::copy(fleetdFile.dir().filePath(name), QDir(bin).filePath(name))) {
                std::fprintf(stderr, "cannot copy %s from %s\n", qPrintable(name), qPrintable(fleetdFile.path()));
                return 1;
            }
        }
        program = QDir(bin).filePath(QStringLiteral("fleetd"));
    }
    QElapsedTimer started;
    started.start();
    fleetd.start(program,
                 {terminals ? QStringLiteral("--demo") : QStringLiteral("--simulate"), QStringLiteral("--vehicles"), QString::number(vehicles),
                  QStringLiteral("--interval"),
                  QString::number(interval), QStringLiteral("--link-port"), QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"),
                  QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--db"), db});
    quint16 port = 0;
    while (port == 0 && started.elapsed() < 600000 && fleetd.waitForReadyRead(600000)) {
        while (fleetd.canReadLine()) {
            const QString line = QString::fromUtf8(fleetd.readLine()).trimmed();
            if (password.isEmpty() && line.startsWith(QStringLiteral("demo user: ") + user + QLatin1Char(' ')))
                password = line.section(QLatin1Char(' '), 3, 3);
            if (line.startsWith(QLatin1String("link port: ")))
                port = quint16(line.mid(11).toUInt());
        }
    }
    if (port == 0 || password.isEmpty()) {
        std::fprintf(stderr, "fleetd did not start (or printed no password for %s); its log: %s\n",
                     qPrintable(user), qPrintable(dir.filePath(QStringLiteral("fleetd.log"))));
        dir.setAutoRemove(false);
        return 1;
    }
    std::printf("fleetd started in %.1f s (pid %lld)\n", started.elapsed() / 1000.0, fleetd.processId());
    std::fflush(stdout);

    Window window;
    std::atomic<int> ready{0};
    std::vector<ConsoleResult> results(consoles);
    std::vector<std::thread> threads;
    for (int i = 0; i < consoles; ++i)
        threads.emplace_back(runConsole, port, user, password, &window, probes, i == 0 ? photos : 0, &ready,
                             &results[i]);
    QElapsedTimer lists;
    lists.start();
    while (ready.load() < consoles && lists.elapsed() < 600000)
        QThread::msleep(50);
    std::printf("vehicle lists read in %.1f s\n", lists.elapsed() / 1000.0);
    std::fflush(stdout);
    const qint64 from = QDateTime::currentMSecsSinceEpoch() + warmup * 1000LL;
    window.toMs = from + seconds * 1000LL;
    window.fromMs.store(from);

    while (QDateTime::currentMSecsSinceEpoch() < from)
        QThread::msleep(20);
    const ProcStat before = readProc(fleetd.processId());
    const qint64 storedBefore = storedPositions(db);
    const QString loadBefore = loadText();
    QProcess perf;
    if (!p.value(QStringLiteral("perf-record")).isEmpty()) {
        perf.start(QStringLiteral("perf"), {QStringLiteral("record"), QStringLiteral("-g"), QStringLiteral("-o"),
                                            p.value(QStringLiteral("perf-record")), QStringLiteral("-p"),
                                            QString::number(fleetd.processId())});
        perf.waitForStarted();
    }
    qint64 maxRss = 0;
    while (QDateTime::currentMSecsSinceEpoch() < window.toMs) {
        QThread::msleep(500);
        maxRss = std::max(maxRss, readProc(fleetd.processId()).rssKb);
    }
    const ProcStat after = readProc(fleetd.processId());
    // fleet-terminals, fleetd's child, with --terminals.
    qint64 terminalsPid = 0;
    {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(fleetd.processId()));
        if (terminals && children.open(QIODevice::ReadOnly))
            terminalsPid = children.readAll().trimmed().split(' ').value(0).toLongLong();
    }
    const ProcStat terminalsStat = terminalsPid > 0 ? readProc(terminalsPid) : ProcStat{};
    const qint64 storedAfter = storedPositions(db);
    const QString loadAfter = loadText();
    if (perf.state() != QProcess::NotRunning) {
        perf.terminate(); // SIGTERM: perf writes its file and ends
        perf.waitForFinished(60000);
    }
    for (auto &t : threads)
        t.join();
    fleetd.terminate();
    fleetd.waitForFinished(120000);

    const double cpu = (after.cpuSecs - before.cpuSecs) / seconds * 100.0;
    const double storedPerSec = storedBefore >= 0 && storedAfter >= 0 ? double(storedAfter - storedBefore) / seconds : -1;
    std::printf("load during the window: %s (before) / %s (after)\n", qPrintable(loadBefore), qPrintable(loadAfter));
    std::printf("%s, %d vehicles every %d s (%d reports/s), %d consoles, %d s window\n", qPrintable(engine), vehicles,
                interval, vehicles / interval, consoles, seconds);
    std::vector<double> allDelays, allTrips;
    double delivered = 0;
    bool ok = true;
    for (int i = 0; i < consoles; ++i) {
        const ConsoleResult &r = results[i];
        if (!r.listComplete || !r.error.isEmpty()) {
            ok = false;
            std::printf("console %d: %s\n", i + 1, qPrintable(r.error.isEmpty() ? QStringLiteral("no vehicle list") : r.error));
        }
        const double md = mean(r.delays);
        std::printf("console %d: list %lld lines in %.1f s; %.0f reports/s; GPS delay mean %.3f s (%.3f s "
                    "less the rounding), p99 %.3f s, max %.3f s; locate round trip mean %.1f ms, p99 %.1f ms "
                    "(%zu of %lld answered)\n",
                    i + 1, r.listLines, r.listMs / 1000.0, double(r.reports) / seconds, md, md - 0.5,
                    percentile(r.delays, 0.99), percentile(r.delays, 1.0), mean(r.roundTrips),
                    percentile(r.roundTrips, 0.99), r.roundTrips.size(), r.probesSent);
        delivered += double(r.reports) / seconds;
        allDelays.insert(allDelays.end(), r.delays.begin(), r.delays.end());
        allTrips.insert(allTrips.end(), r.roundTrips.begin(), r.roundTrips.end());
    }
    std::printf("fleetd: CPU %.0f%% of one core, RSS %.0f MiB at the end (max %.0f MiB sampled, peak %.0f MiB)\n",
                cpu, after.rssKb / 1024.0, maxRss / 1024.0, after.hwmKb / 1024.0);
    std::printf("positions stored: %.0f per second\n", storedPerSec);
    if (terminals) {
        std::printf("fleet-terminals: RSS %.0f MiB at the end, %.0f s of CPU in all\n", terminalsStat.rssKb / 1024.0,
                    terminalsStat.cpuSecs);
        QFile log(dir.filePath(QStringLiteral("fleetd.log")));
        if (log.open(QIODevice::ReadOnly))
            while (!log.atEnd()) {
                const QByteArray line = log.readLine().trimmed();
                if (line.contains("fleetd: demo:") || line.contains("open-file limit"))
                    std::printf("%s\n", line.constData());
            }
        std::vector<double> times;
        for (const auto &[ms, path] : results[0].photos) {
            const QFileInfo picture(db + QStringLiteral(".pictures/") + path.mid(4));
            std::printf("photo: %.0f ms, %lld bytes\n", ms, picture.size());
            times.push_back(ms);
        }
        std::printf("photos: %zu of %d; mean %.0f ms, max %.0f ms\n", times.size(), photos, mean(times),
                    percentile(times, 1.0));
    }
    {
        // The writer's transactions over the whole run, and what it had to drop.
        QFile log(dir.filePath(QStringLiteral("fleetd.log")));
        qint64 transactions = 0, written = 0, ms = 0, maxMs = 0, dropped = 0;
        if (log.open(QIODevice::ReadOnly)) {
            while (!log.atEnd()) {
                const QByteArray line = log.readLine();
                if (const qsizetype at = line.indexOf("wrote "); at >= 0 && line.contains(" positions and ")) {
                    const QList<QByteArray> f = line.mid(at).simplified().split(' ');
                    // "wrote N positions and M other records in X ms"
                    if (f.size() >= 10 && f.value(f.size() - 1) == "ms") {
                        ++transactions;
                        written += f[1].toLongLong();
                        const qint64 took = f[f.size() - 2].toLongLong();
                        ms += took;
                        maxMs = std::max(maxMs, took);
                    }
                }
                if (const qsizetype at = line.indexOf("dropped the oldest "); at >= 0)
                    dropped += line.mid(at + 19).simplified().split(' ').value(0).toLongLong();
            }
        }
        std::printf("history writer: %lld transactions, %lld positions, %.0f positions per second of writing, "
                    "longest %lld ms; dropped %lld\n",
                    transactions, written, ms > 0 ? written * 1000.0 / double(ms) : -1.0, maxMs, dropped);
    }
    const double md = mean(allDelays);
    // One line for the table in docs/SCALING.md.
    std::printf("| %s | %d | %d s | %d | %.0f | %.2f s (%.2f s) / %.2f s | %.0f / %.0f ms | %.0f%% | %.0f MiB | %.0f | %s |\n",
                qPrintable(engine), vehicles, interval, consoles, delivered / consoles, md, md - 0.5,
                percentile(allDelays, 0.99), mean(allTrips), percentile(allTrips, 0.99), cpu, maxRss / 1024.0,
                storedPerSec, qPrintable(loadBefore));
    return ok ? 0 : 1;
}
