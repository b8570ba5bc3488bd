// Throughput of fleetd's position stream: starts the fleetd program with a demo fleet
// (default 10,000 vehicles reporting every 10 s, i.e. 1,000 reports per second), connects two
// consoles, and measures for each the reports received per second and how far they arrive
// behind their GPS time.
//
//   bench_server [--benchmark_...]      environment: FLEET_BENCH_VEHICLES (10000),
//                                       FLEET_BENCH_INTERVAL (10), FLEET_BENCH_SECONDS (30)
//
// The GPS time of a report has whole seconds, so a delay is known to within one second: a
// report received 0.3 s after it was made shows a delay between 0.3 and 1.3 s.
#include "app/cipher.h"
#include "app/gbk.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

struct ClientResult
{
    qint64 reports = 0;
    std::vector<double> delays; // seconds
    bool listComplete = false;
};

// One console: logs in, reads the vehicle list, then counts reports from measureFrom on for
// `seconds`, on its own thread with blocking reads.
void runClient(quint16 port, const QString &user, const QString &password, qint64 measureFromMs, int seconds,
               ClientResult *out)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(10000))
        return;
    const Cipher c;
    s.write(Gbk::encode(QStringLiteral("$WGX,LOGIN,") + c.EncryptHex(user).value() + QLatin1Char(',')
                        + c.EncryptHex(password).value() + QStringLiteral(",2018.138\r\n")));
    const qint64 endMs = measureFromMs + seconds * 1000LL;
    QByteArray buf;
    while (QDateTime::currentMSecsSinceEpoch() < endMs) {
        if (!s.waitForReadyRead(1000)) {
            if (s.state() != QAbstractSocket::ConnectedState)
                return;
            continue;
        }
        buf += s.readAll();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        qsizetype start = 0;
        for (qsizetype nl; (nl = buf.indexOf('\n', start)) >= 0; start = nl + 1) {
            const QByteArrayView line(buf.constData() + start, nl - start);
            if (line.startsWith("CS_LOGINEND")) {
                out->listComplete = true;
                continue;
            }
            if (!line.startsWith("SS_GPSPOS ") || now < measureFromMs)
                continue;
            ++out->reports;
            // Field 2 is the GPS time; it holds only ASCII.
            int commas = 0;
            qsizetype i = 10;
            while (i < line.size() && commas < 2)
                commas += line[i++] == ',';
            const QByteArray stamp = line.sliced(i, std::min<qsizetype>(19, line.size() - i)).toByteArray();
            const QDateTime gps = QDateTime::fromString(QString::fromLatin1(stamp), QStringLiteral("yyyy-MM-dd_HH:mm:ss"));
            if (gps.isValid())
                out->delays.push_back((now - gps.toMSecsSinceEpoch()) / 1000.0);
        }
        buf.remove(0, start);
    }
}

void BM_TwoConsoles(benchmark::State &state)
{
    const int vehicles = envInt("FLEET_BENCH_VEHICLES", 10000);
    const int interval = envInt("FLEET_BENCH_INTERVAL", 10);
    const int seconds = envInt("FLEET_BENCH_SECONDS", 30);
    for (auto _ : state) {
        QTemporaryDir dir;
        QProcess fleetd;
        fleetd.setStandardErrorFile(QProcess::nullDevice());
        fleetd.start(QStringLiteral(FLEETD_PATH),
                     {QStringLiteral("--demo"), QStringLiteral("--vehicles"), QString::number(vehicles),
                      QStringLiteral("--interval"), QString::number(interval), QStringLiteral("--link-port"),
                      QStringLiteral("0"), QStringLiteral("--jt808-port"), QStringLiteral("0"), QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--db"),
                      dir.filePath(QStringLiteral("bench.db"))});
        quint16 port = 0;
        QString password;
        QElapsedTimer wait;
        wait.start();
        while (port == 0 && wait.elapsed() < 120000 && fleetd.waitForReadyRead(120000)) {
            while (fleetd.canReadLine()) {
                const QString line = QString::fromUtf8(fleetd.readLine()).trimmed();
                if (line.startsWith(QLatin1String("demo user: admin ")))
                    password = line.section(QLatin1Char(' '), 3, 3);
                if (line.startsWith(QLatin1String("link port: ")))
                    port = quint16(line.mid(11).toUInt());
            }
        }
        if (port == 0 || password.isEmpty()) {
            state.SkipWithError("fleetd did not start");
            return;
        }
        // The first reports of the fleet are spread over one interval after start; measuring
        // begins after that.
        const qint64 measureFrom = QDateTime::currentMSecsSinceEpoch() + (interval + 2) * 1000LL;
        ClientResult a, b;
        std::thread ta(runClient, port, QStringLiteral("admin"), password, measureFrom, seconds, &a);
        std::thread tb(runClient, port, QStringLiteral("admin"), password, measureFrom, seconds, &b);
        ta.join();
        tb.join();
        fleetd.terminate();
        fleetd.waitForFinished(10000);

        auto summarise = [&](const char *prefix, ClientResult &r) {
            std::sort(r.delays.begin(), r.delays.end());
            const auto pct = [&](double p) {
                return r.delays.empty() ? -1.0 : r.delays[std::min(r.delays.size() - 1, size_t(p * r.delays.size()))];
            };
            double sum = 0;
            for (double d : r.delays)
                sum += d;
            state.counters[std::string(prefix) + "reports_per_s"] = double(r.reports) / seconds;
            state.counters[std::string(prefix) + "delay_mean_s"] = r.delays.empty() ? -1 : sum / r.delays.size();
            state.counters[std::string(prefix) + "delay_p99_s"] = pct(0.99);
            state.counters[std::string(prefix) + "delay_max_s"] = r.delays.empty() ? -1 : r.delays.back();
            if (!r.listComplete)
                state.SkipWithError("a console did not receive its vehicle list");
        };
        summarise("c1_", a);
        summarise("c2_", b);
        state.counters["expected_per_s"] = double(vehicles) / interval;
    }
}

BENCHMARK(BM_TwoConsoles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
