// The link's heartbeat while clients run the heaviest queries: starts the fleetd program with a
// fleet and some simulated history, logs a console in on the link that sends "CS_CONTEST" every
// 100 ms and times each answer, and lets query clients, each on its own connection, ask over
// and over for the heaviest answers the query service gives:
//   - the alarm statistic of the whole fleet over the history ("StatAlarm"),
//   - the mileage of the whole fleet for a period that is not whole days (Q008 "TIME", which
//     reads the positions themselves),
//   - the mileage by day (Q008 "DAY"),
//   - one vehicle's track (History).
// It reports the heartbeat's round trip (mean, p50, p99, max) and per kind of query how many
// were answered, refused to wait for the user's own running ones, and how long they took.
//
//   bench_query_load [--vehicles 100000] [--interval 10] [--history-minutes 30] [--clients 8]
//                    [--seconds 60] [--query-users admin] [--console-user admin]
//                    [--db FILE|postgresql://...] [--fleetd PATH]
//
// --query-users takes a comma-separated list; the clients take its names in turn (each has the
// store's generated password, so only the demo users admin, dispatch and viewer qualify). With
// one user the per-user bound of the query service turns most requests away at once; with
// several, every client's query runs.
#include "app/cipher.h"
#include "app/gbk.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double d : v)
        sum += d;
    return v.empty() ? -1 : sum / double(v.size());
}

struct Window
{
    std::atomic<qint64> fromMs{0};
    std::atomic<qint64> toMs{0};
};

struct Heartbeat
{
    bool ready = false;
    qint64 listMs = 0;
    std::vector<double> trips; // ms
    qint64 sent = 0;
    QStringList plates;
    QString error;
};

// The console: logs in, reads its list (keeping the plates for the track queries), then sends a
// heartbeat every 100 ms and times its answer while it reads the report stream.
void runConsole(quint16 port, QString user, QString password, Window *window, std::atomic<int> *ready,
                Heartbeat *out)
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
    QByteArray buf;
    qint64 sentAt = 0;
    qint64 nextAt = 0;
    qint64 listLines = 0;
    for (;;) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 from = window->fromMs.load();
        if (from > 0 && now >= window->toMs.load())
            break;
        if (out->ready && from > 0 && now >= from && sentAt == 0 && now >= nextAt) {
            s.write("CS_CONTEST\r\n");
            s.flush();
            sentAt = now;
            ++out->sent;
            nextAt = now + 100;
        }
        if (!s.waitForReadyRead(10)) {
            if (s.state() != QAbstractSocket::ConnectedState) {
                out->error = QStringLiteral("disconnected");
                if (!out->ready)
                    ready->fetch_add(1);
                break;
            }
            continue;
        }
        buf += s.readAll();
        const qint64 got = QDateTime::currentMSecsSinceEpoch();
        qsizetype start = 0;
        for (qsizetype nl; (nl = buf.indexOf('\n', start)) >= 0; start = nl + 1) {
            QByteArrayView line(buf.constData() + start, nl - start);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!out->ready) {
                if (line == "CS_LOGINEND") {
                    out->ready = true;
                    out->listMs = sinceLogin.elapsed();
                    ready->fetch_add(1);
                } else if (line.startsWith("CS_INFO ") && (++listLines % 50) == 0) {
                    // A sample of the plates is enough for the track queries; decoding every
                    // line would make this console fall behind the stream.
                    const QString text = Gbk::decode(line.toByteArray());
                    const QString plate = text.mid(8).section(QLatin1Char(','), 4, 4);
                    if (!plate.isEmpty() && text.count(QLatin1Char(',')) > 20)
                        out->plates.append(plate);
                } else if (line.startsWith("CS_LOGINREPLAY 1")) {
                    out->error = QStringLiteral("login refused");
                    ready->fetch_add(1);
                    return;
                }
                continue;
            }
            if (line == "CS_CONTEST" && sentAt > 0) {
                out->trips.push_back(double(got - sentAt));
                sentAt = 0;
            }
        }
        buf.remove(0, start);
    }
}

enum Kind { AlarmStat, MileageTime, MileageDay, Track, KindCount };
const char *const kKindNames[KindCount] = {"StatAlarm (fleet, whole history)", "Q008 TIME (fleet, part days)",
                                           "Q008 DAY (fleet, today)", "History (one vehicle)"};

struct QueryStats
{
    std::mutex mutex;
    std::vector<double> answered[KindCount]; // ms
    int refused[KindCount] = {};
    int failed[KindCount] = {};
};

QByteArray percent(const QString &text) { return Gbk::encode(text).toPercentEncoding(); }

// One query client: blocking HTTP/1.0 requests, one after the other, until the window ends.
void runQueries(quint16 httpPort, QString user, QString password, int seed, Window *window,
                const QStringList *plates, int historyMinutes, QueryStats *stats)
{
    const Cipher c;
    const QByteArray credentials = "UserName=" + c.EncryptHex(user).value().toLatin1()
                                   + "&PassWord=" + c.EncryptHex(password).value().toLatin1();
    QRandomGenerator rng{quint32(seed)};
    const auto stamp = [](const QDateTime &t) { return percent(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))); };
    for (int n = seed;; ++n) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now >= window->toMs.load())
            return;
        const QDateTime end = QDateTime::currentDateTime();
        const QDateTime begin = end.addSecs(-60LL * historyMinutes - 60);
        const Kind kind = Kind(n % KindCount);
        QByteArray target;
        switch (kind) {
        case AlarmStat:
            target = "/dbserver/StatAlarm?car=&st=" + stamp(begin) + "&et=" + stamp(end) + "&" + credentials;
            break;
        case MileageTime:
            target = "/dbserver/QueryServer?QueryNum=Q008&qtype=TIME&st=" + stamp(begin) + "&et=" + stamp(end) + "&"
                     + credentials;
            break;
        case MileageDay:
            target = "/dbserver/QueryServer?QueryNum=Q008&qtype=DAY&st=" + percent(end.toString(QStringLiteral("yyyy-MM-dd")))
                     + "&et=" + percent(end.toString(QStringLiteral("yyyy-MM-dd"))) + "&" + credentials;
            break;
        case Track: {
            const QString plate = plates->isEmpty() ? QString() : plates->at(int(rng.bounded(quint32(plates->size()))));
            target = "/dbserver/History?car=" + percent(plate) + "&st=" + stamp(begin) + "&et=" + stamp(end) + "&"
                     + credentials;
            break;
        }
        default:
            break;
        }
        QElapsedTimer took;
        took.start();
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), httpPort);
        QByteArray reply;
        bool ok = s.waitForConnected(10000);
        if (ok) {
            s.write("GET " + target + " HTTP/1.0\r\nHost: bench\r\n\r\n");
            while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(120000))
                reply += s.readAll();
            reply += s.readAll();
            ok = reply.startsWith("HTTP/1.1 200");
        }
        const double ms = double(took.elapsed());
        const bool measuring = now >= window->fromMs.load() && window->fromMs.load() > 0;
        // Told to wait for its own queries, a console's user asks again a little later.
        const bool toldToWait = ok && Gbk::decode(reply).contains(QStringLiteral("您的查询还在进行"));
        if (measuring) {
            const std::lock_guard lock(stats->mutex);
            if (!ok)
                ++stats->failed[kind];
            else if (toldToWait)
                ++stats->refused[kind];
            else
                stats->answered[kind].push_back(ms);
        }
        if (toldToWait)
            QThread::msleep(500);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Times the link's heartbeat while clients run heavy queries."));
    p.addHelpOption();
    auto opt = [&](const char *name, const char *help, const char *value, const char *fallback) {
        p.addOption({QString::fromLatin1(name), QString::fromLatin1(help), QString::fromLatin1(value),
                     QString::fromLatin1(fallback)});
    };
    opt("vehicles", "Simulated vehicles (a new store).", "N", "100000");
    opt("interval", "Report interval in seconds.", "S", "10");
    opt("history-minutes", "Minutes of history simulated into a new store.", "M", "30");
    opt("clients", "Query clients.", "N", "8");
    opt("seconds", "Length of the measuring window.", "S", "60");
    opt("query-users", "Users the query clients log in as, in turn (comma-separated).", "NAMES", "admin");
    opt("console-user", "User of the console that times the heartbeat.", "NAME", "admin");
    opt("db", "Store: a file or a postgresql:// address (default: a new file in a temporary folder).", "DB", "");
    opt("fleetd", "The fleetd program.", "PATH", FLEETD_PATH);
    p.process(app);
    const int vehicles = p.value(QStringLiteral("vehicles")).toInt();
    const int interval = std::max(1, p.value(QStringLiteral("interval")).toInt());
    const int historyMinutes = std::max(1, p.value(QStringLiteral("history-minutes")).toInt());
    const int clients = std::max(0, p.value(QStringLiteral("clients")).toInt());
    const int seconds = std::max(1, p.value(QStringLiteral("seconds")).toInt());
    const QStringList queryUsers = p.value(QStringLiteral("query-users")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString consoleUser = p.value(QStringLiteral("console-user"));
    QTemporaryDir dir;
    const QString db =
        p.value(QStringLiteral("db")).isEmpty() ? dir.filePath(QStringLiteral("query.db")) : p.value(QStringLiteral("db"));

    QProcess fleetd;
    fleetd.setStandardErrorFile(dir.filePath(QStringLiteral("fleetd.log")));
    QElapsedTimer started;
    started.start();
    fleetd.start(p.value(QStringLiteral("fleetd")),
                 {QStringLiteral("--simulate"), QStringLiteral("--vehicles"), QString::number(vehicles),
                  QStringLiteral("--interval"),
                  QString::number(interval), QStringLiteral("--history-minutes"), QString::number(historyMinutes),
                  QStringLiteral("--link-port"), QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"), QStringLiteral("--http-port"),
                  QStringLiteral("0"), QStringLiteral("--db"), db});
    quint16 linkPort = 0, httpPort = 0;
    QHash<QString, QString> passwords;
    while ((linkPort == 0 || httpPort == 0) && started.elapsed() < 1800000 && fleetd.waitForReadyRead(1800000)) {
        while (fleetd.canReadLine()) {
            const QString line = QString::fromUtf8(fleetd.readLine()).trimmed();
            if (line.startsWith(QLatin1String("demo user: ")))
                passwords.insert(line.section(QLatin1Char(' '), 2, 2), line.section(QLatin1Char(' '), 3, 3));
            if (line.startsWith(QLatin1String("link port: ")))
                linkPort = quint16(line.mid(11).toUInt());
            if (line.startsWith(QLatin1String("http port: ")))
                httpPort = quint16(line.mid(11).toUInt());
        }
    }
    if (linkPort == 0 || httpPort == 0 || !passwords.contains(consoleUser)) {
        std::fprintf(stderr, "fleetd did not start; its log: %s\n", qPrintable(dir.filePath(QStringLiteral("fleetd.log"))));
        dir.setAutoRemove(false);
        return 1;
    }
    std::printf("fleetd started in %.1f s with %d vehicles and %d minutes of history\n", started.elapsed() / 1000.0,
                vehicles, historyMinutes);
    std::fflush(stdout);

    Window window;
    std::atomic<int> ready{0};
    Heartbeat heartbeat;
    std::thread console(runConsole, linkPort, consoleUser, passwords.value(consoleUser), &window, &ready, &heartbeat);
    while (ready.load() < 1)
        QThread::msleep(50);
    std::printf("console's vehicle list read in %.1f s (%lld plates)\n", heartbeat.listMs / 1000.0,
                qint64(heartbeat.plates.size()));
    const qint64 from = QDateTime::currentMSecsSinceEpoch() + 3000;
    window.toMs.store(from + seconds * 1000LL);
    window.fromMs.store(from);
    QueryStats stats;
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        const QString user = queryUsers.value(i % std::max<qsizetype>(1, queryUsers.size()));
        threads.emplace_back(runQueries, httpPort, user, passwords.value(user), i, &window, &heartbeat.plates,
                             historyMinutes, &stats);
    }
    for (auto &t : threads)
        t.join();
    console.join();
    fleetd.terminate();
    fleetd.waitForFinished(120000);

    std::printf("%d query clients as %s, %d s window\n", clients, qPrintable(queryUsers.join(QLatin1Char(','))),
                seconds);
    for (int k = 0; k < KindCount; ++k)
        std::printf("  %-34s answered %4zu (mean %7.0f ms, p99 %7.0f ms, max %7.0f ms), told to wait %4d, failed %d\n",
                    kKindNames[k], stats.answered[k].size(), mean(stats.answered[k]), percentile(stats.answered[k], 0.99),
                    percentile(stats.answered[k], 1.0), stats.refused[k], stats.failed[k]);
    std::printf("heartbeat of %s's console: %zu of %lld answered; round trip mean %.1f ms, p50 %.0f ms, p99 %.0f ms, "
                "max %.0f ms%s\n",
                qPrintable(consoleUser), heartbeat.trips.size(), heartbeat.sent, mean(heartbeat.trips),
                percentile(heartbeat.trips, 0.5), percentile(heartbeat.trips, 0.99), percentile(heartbeat.trips, 1.0),
                heartbeat.error.isEmpty() ? "" : qPrintable(QStringLiteral(" (") + heartbeat.error + QLatin1Char(')')));
    return heartbeat.error.isEmpty() ? 0 : 1;
}
