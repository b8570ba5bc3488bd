// The mileage query (Q008) at the size of concern: 10,000 vehicles with 31 days of driving,
// asked of fleetd over loopback HTTP with the administrator's credentials (the real service,
// rights and all) and read by the console's reply reader.
//
//   BM_MileageMonth    one month of the whole fleet: 10,000 rows
//   BM_MileageDays     31 days of the whole fleet, a row per vehicle and day: 310,000 rows
//   BM_MileagePeriod   31 days beginning and ending within a day: the whole days from the daily
//                      table, the two part days from the stored positions
//
// Goal: fleetd answers each in under 2 s. Each position batch is stored the way the link
// server stores the simulator's (appendPositions), so the daily table is the one fleetd keeps.
//
//   bench_mileage [--benchmark_...]     environment: FLEET_BENCH_VEHICLES (10000)
#include "app/cipher.h"
#include "fleetserver.h"
#include "net/http.h"
#include "reports/statqueries.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <future>

namespace {

const QDate kFirstDay(2020, 3, 1);
constexpr int kDays = 31;
constexpr int kFixesPerDay = 4;

class BenchServer
{
public:
    explicit BenchServer(int vehicles)
    {
        std::promise<bool> ready;
        auto started = ready.get_future();
        m_thread.reset(QThread::create([this, vehicles, &ready] {
            FleetServer::Options o;
            o.dbPath = m_dir.filePath(QStringLiteral("fleet.db"));
            o.demo = true;
            o.vehicles = vehicles;
            o.intervalSec = 3600; // the live simulation stays out of the way
            o.linkPort = 0;
            o.httpPort = 0;
            o.simulation.alarmsPerMinute = 0;
            FleetServer server(o);
            QString error;
            bool ok = server.start(&error);
            if (!ok)
                fprintf(stderr, "fleetd: %s\n", qPrintable(error));
            if (ok) {
                QElapsedTimer setup;
                setup.start();
                Store &store = server.store();
                const QVector<Store::Vehicle> fleet = store.vehicles();
                // Each vehicle drives a few legs a day east and back, one day's batch at a time.
                for (int d = 0; d < kDays && ok; ++d) {
                    QVector<Store::Position> batch;
                    batch.reserve(fleet.size() * kFixesPerDay);
                    for (const Store::Vehicle &v : fleet) {
                        for (int k = 0; k < kFixesPerDay; ++k) {
                            Store::Position p;
                            p.vehicleId = v.id;
                            p.time = QDateTime(kFirstDay.addDays(d), QTime(7 + k * 3, v.id % 60));
                            p.lng = 113.5 + (v.id % 100) * 0.01 + (k % 2) * 0.1;
                            p.lat = 34.5 + (v.id / 100) * 0.001;
                            p.mileage = d * 40 + k * 10;
                            batch.append(p);
                        }
                    }
                    ok = store.appendPositions(batch);
                }
                fprintf(stderr, "stored %d days of %lld vehicles in %.1f s (%lld daily rows)\n", kDays,
                        qlonglong(fleet.size()), setup.elapsed() / 1000.0, store.count(QStringLiteral("mileage_days")));
                for (const QString &line : server.userLines()) {
                    const QStringList f = line.split(QLatin1Char(' '));
                    if (f.size() >= 4 && f[2] == QLatin1String("admin"))
                        m_password = f[3];
                }
                m_port = server.httpPort();
            }
            QEventLoop loop;
            m_loop = &loop;
            ready.set_value(ok);
            if (ok)
                loop.exec();
            m_loop = nullptr;
        }));
        m_thread->start();
        m_ok = started.get();
    }
    ~BenchServer()
    {
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread->wait();
    }
    bool ok() const { return m_ok; }
    QString url(const QString &range) const
    {
        const Cipher c;
        return QStringLiteral("http://127.0.0.1:%1/dbserver/QueryServer?QueryNum=Q008&car=").arg(m_port)
               + c.EncryptHex(QString()).value() + QStringLiteral("&group=") + c.EncryptHex(QString()).value()
               + QStringLiteral("&UserName=") + c.EncryptHex(QStringLiteral("admin")).value()
               + QStringLiteral("&PassWord=") + c.EncryptHex(m_password).value() + range;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QThread> m_thread;
    QEventLoop *m_loop = nullptr;
    bool m_ok = false;
    quint16 m_port = 0;
    QString m_password;
};

BenchServer *g_server = nullptr;

void run(benchmark::State &state, const QString &range, qsizetype expectedRows)
{
    const QString url = g_server->url(range);
    CurlTransport transport;
    qsizetype rows = 0;
    double fetchSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const QByteArray body = transport.get(url);
        fetchSeconds += t.nsecsElapsed() / 1e9;
        const MileageQuery::Reply reply = MileageQuery::ReadReply(body, 0);
        rows = reply.rows.size();
        if (!reply.error.isEmpty() || rows < expectedRows) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 rows, %2").arg(rows).arg(reply.error)));
            return;
        }
        state.counters["bytes"] = double(body.size());
    }
    state.counters["rows"] = double(rows);
    state.counters["fleetd_s"] = fetchSeconds / double(state.iterations());
}

void BM_MileageMonth(benchmark::State &state)
{
    run(state, QStringLiteral("&year1=2020&year2=2020&month1=03&month2=03&qtype=MONTH"), 1000);
}
BENCHMARK(BM_MileageMonth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MileageDays(benchmark::State &state)
{
    run(state, QStringLiteral("&st=2020-03-01&et=2020-03-31&qtype=DAY"), 1000);
}
BENCHMARK(BM_MileageDays)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MileagePeriod(benchmark::State &state)
{
    run(state, QStringLiteral("&st=2020-03-01%2012%3A00%3A00&et=2020-03-31%2012%3A00%3A00&qtype=TIME"), 1000);
}
BENCHMARK(BM_MileagePeriod)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    bool ok = false;
    const int vehicles = qEnvironmentVariableIntValue("FLEET_BENCH_VEHICLES", &ok);
    BenchServer server(ok && vehicles > 0 ? vehicles : 10000);
    if (!server.ok()) {
        fprintf(stderr, "fleetd did not start\n");
        return 1;
    }
    g_server = &server;
    benchmark::RunSpecifiedBenchmarks();
    g_server = nullptr;
    return 0;
}
