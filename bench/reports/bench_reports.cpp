// History playback and the alarm query at their sizes of concern:
//
//   BM_TrackFetchParseList  a track of 100,000 points fetched from fleetd on loopback (the real
//                           track service, credentials checked), parsed and put into the list
//                           model, with the first screen of cells read
//   BM_PlaybackTick         the user-interface thread's work for one playback tick: the player,
//                           the chart cursor and the list's scrolling (the map call itself is an
//                           asynchronous script call; the page runs it in the browser process)
//   BM_AlarmQueryToGrid     an alarm query of 200,000 rows from fleetd to the grid model
//   BM_AlarmCsvExport       the CSV export of those 200,000 rows (GBK), to a file
//
// fleetd runs in-process on a thread of its own with its store in a temporary folder.
#include "app/cipher.h"
#include "app/gbk.h"
#include "fleet/localtime.h"
#include "fleetserver.h"
#include "net/http.h"
#include "reports/alarmquery.h"
#include "reports/csvexport.h"
#include "reports/querywidgets.h"
#include "reports/speedchart.h"
#include "reports/track.h"
#include "reports/trackplayer.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

namespace {

// The track points are 5 s apart, so 100,000 of them span 500,000 s, about 5.8 days. That is
// inside the 10-day window trackUrl asks for, and BM_TrackFetchParseList requires exactly this
// count back.
constexpr int kTrackPoints = 100000;
// The alarms are 10 s apart, so 200,000 of them span 2,000,000 s, about 23.1 days. That is inside
// the 31-day window of alarmUrl, and BM_AlarmQueryToGrid requires exactly this count.
constexpr int kAlarmRows = 200000;
const QDateTime kStart(QDate(2020, 3, 1), QTime(0, 0));

// fleetd on its own thread, with a 100,000-point track for the first vehicle and 200,000
// alarms spread over the fleet.
class BenchServer
{
public:
    // The constructor blocks until the server thread has started fleetd and filled its store, then
    // records whether that worked.
    BenchServer()
    {
        // The thread writes m_plate, m_password and m_port before set_value, so once started.get()
        // returns they are visible to the main thread. The constructor does not return before
        // set_value, so the lambda's reference to ready stays valid.
        std::promise<bool> ready;
        auto started = ready.get_future();
        // A QThread, not a bare std::thread: the sockets' notifiers need its event dispatcher.
        m_thread.reset(QThread::create([this, &ready] {
            FleetServer::Options o;
            o.dbPath = m_dir.filePath(QStringLiteral("fleet.db"));
            o.demo = true;
            o.vehicles = 40;
            o.linkPort = 0;
            o.httpPort = 0;
            o.simulation.alarmsPerMinute = 0;
            // The server lives on the thread's stack and is destroyed when the lambda returns,
            // after its event loop quits.
            FleetServer server(o);
            QString error;
            bool ok = server.start(&error);
            if (ok) {
                Store &store = server.store();
                const QVector<Store::Vehicle> vehicles = store.vehicles();
                // The track belongs to the first vehicle, and trackUrl asks for this plate.
                m_plate = vehicles[0].plate;
                QVector<Store::Position> batch;
                for (int i = 0; i < kTrackPoints; ++i) {
                    Store::Position p;
                    p.vehicleId = vehicles[0].id;
                    p.time = kStart.addSecs(i * 5);
                    // Longitude sweeps 0.4995° over each 1,000 points and then restarts, while
                    // latitude steps 0.0005° per 1,000. Speed is 0 for points 0–59 of every 240,
                    // which at 5 s a point is a 5-minute stop in every 20 minutes.
                    p.lng = 113.5 + (i % 1000) * 0.0005;
                    p.lat = 34.5 + (i / 1000) * 0.0005;
                    p.speed = (i / 60) % 4 == 0 ? 0 : 45.5;
                    p.direction = 90;
                    p.mileage = i * 0.05;
                    p.acc = true;
                    batch.append(p);
                }
                ok = store.appendPositions(batch);
                QVector<Store::Alarm> alarms;
                for (int i = 0; i < kAlarmRows; ++i) {
                    Store::Alarm a;
                    // Alarms go round-robin over the fleet: with 40 vehicles, 200,000 rows give
                    // 5,000 per vehicle. Every third alarm (i % 3 == 0) is the second kind.
                    a.vehicleId = vehicles[i % vehicles.size()].id;
                    a.time = kStart.addSecs(i * 10);
                    a.kind = i % 3 ? QStringLiteral("断电报警") : QStringLiteral("超速报警");
                    a.lng = 113.5;
                    a.lat = 34.5;
                    a.speed = 88;
                    a.direction = 90;
                    alarms.append(a);
                }
                // The && keeps a failed position store from being overwritten by a successful
                // alarm store, and it skips addAlarms altogether once ok is false.
                ok = ok && store.addAlarms(alarms);
                // Each user line is split on spaces; a line with field 2 equal to admin supplies
                // the password in field 3. If several lines match, the last one wins.
                for (const QString &line : server.userLines()) {
                    const QStringList f = line.split(QLatin1Char(' '));
                    if (f.size() >= 4 && f[2] == QLatin1String("admin"))
                        m_password = f[3];
                }
                m_port = server.httpPort();
            }
            QEventLoop loop;
            // m_loop is set before set_value so the destructor can find the loop. If start failed,
            // the loop never runs and the thread ends at once.
            m_loop = &loop;
            ready.set_value(ok);
            if (ok)
                loop.exec();
            m_loop = nullptr;
        }));
        m_thread->start();
        m_ok = started.get();
    }
    // The quit is queued because the loop belongs to the server thread; wait() then returns once
    // that thread has left its lambda.
    ~BenchServer()
    {
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
        m_thread->wait();
    }
    bool ok() const { return m_ok; }
    // The admin credentials, hex-encrypted, for appending to a request from which its own UserName
    // part has been cut.
    QString credentials() const
    {
        const Cipher c;
        return QStringLiteral("&UserName=") + c.EncryptHex(QStringLiteral("admin")).value()
               + QStringLiteral("&PassWord=") + c.EncryptHex(m_password).value();
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/dbserver/").arg(m_port); }
    const QString &plate() const { return m_plate; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QThread> m_thread;
    QEventLoop *m_loop = nullptr;
    bool m_ok = false;
    quint16 m_port = 0;
    QString m_plate;
    QString m_password;
};

BenchServer *g_server = nullptr;

QString trackUrl()
{
    // section() keeps everything before the first "&UserName=" that RequestAddress produced, then
    // appends the admin credentials. If the marker is absent, section() returns the whole string
    // and the credentials are appended all the same.
    return Track::RequestAddress(g_server->base() + QStringLiteral("History?car=%s&st=%s&et=%s"),
                                 g_server->plate(), kStart, kStart.addDays(10), QString(), QString())
               .section(QStringLiteral("&UserName="), 0, 0)
           + g_server->credentials();
}

QString alarmUrl()
{
    AlarmQuery::Parameters p;
    p.start = kStart;
    p.end = kStart.addDays(31);
    // The window covers 31 days from kStart. The car filter is empty, and the password argument is
    // the encrypted empty string; both are replaced by cutting at "&UserName=".
    const QString url = AlarmQuery::RequestAddress(
        g_server->base() + QStringLiteral("StatAlarm?car=%s&st=%s&et=%s&user=%s"), p, {},
        QStringLiteral("admin"), Cipher().EncryptHex(QString()).value(), QString(), QString());
    return url.section(QStringLiteral("&UserName="), 0, 0) + g_server->credentials();
}

// The caller owns the returned model, which is created with new; the benchmarks hold it in a
// unique_ptr.
RowTableModel *trackModel()
{
    QStringList titles;
    for (int c = 0; c < Track::ColumnCount; ++c)
        titles.append(Track::ColumnTitle(c));
    return new RowTableModel(titles, &Track::CellText);
}

// This imitates a view's first screen: the display text of up to 40 rows across every column. The
// min keeps it within shorter models.
void readFirstScreen(RowTableModel &model)
{
    for (int r = 0; r < std::min(40, model.rowCount()); ++r)
        for (int c = 0; c < model.columnCount(); ++c)
            benchmark::DoNotOptimize(model.data(model.index(r, c), Qt::DisplayRole));
}

// Each iteration fetches, parses and fills the list. A reply that is not exactly kTrackPoints rows
// ends the benchmark with an error, not a misleading time.
void BM_TrackFetchParseList(benchmark::State &state)
{
    CurlTransport transport;
    const QString url = trackUrl();
    std::unique_ptr<RowTableModel> model(trackModel());
    for (auto _ : state) {
        Track::Reply reply = Track::ReadReply(transport.get(url));
        if (reply.rows.size() != kTrackPoints) {
            state.SkipWithError("the track did not arrive whole");
            return;
        }
        model->setRows(std::move(reply.rows));
        readFirstScreen(*model);
    }
    state.counters["points"] = double(model->rowCount());
}
// Real time is used because fleetd's share of the work runs on another thread and would be missing
// from this thread's CPU time.
BENCHMARK(BM_TrackFetchParseList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves of the above: the transfer (fleetd's work included) and the client's part.
void BM_TrackFetchOnly(benchmark::State &state)
{
    CurlTransport transport;
    const QString url = trackUrl();
    qint64 bytes = 0;
    // Only the transfer is timed; bytes keeps the size of the last reply.
    for (auto _ : state)
        bytes = transport.get(url).size();
    state.counters["reply_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_TrackFetchOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TrackParseList(benchmark::State &state)
{
    CurlTransport transport;
    // The body is fetched once, before timing, so each iteration measures only parsing and filling
    // the model. Bytes processed then gives parsing throughput.
    const QByteArray body = transport.get(trackUrl());
    std::unique_ptr<RowTableModel> model(trackModel());
    for (auto _ : state) {
        Track::Reply reply = Track::ReadReply(body);
        model->setRows(std::move(reply.rows));
        readFirstScreen(*model);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_TrackParseList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The map sink does no drawing, so a tick costs only the player, chart and list. ShowTrackPoint
// reads speed so the call is not optimized away.
struct NullMap : TrackMapSink
{
    bool isBaiduView() const override { return false; }
    void ShowVehicle(const RGps &, bool, bool) override {}
    void ShowTrackPoint(const RGps &r, bool, bool) override { benchmark::DoNotOptimize(r.speed); }
    void DrawSegment(double, double, double, double, bool) override {}
    void ClearOverlays() override {}
};

// busy_at_10ms is iterations × 0.010 divided by elapsed seconds, then inverted: the time per tick
// over 10 ms. For example, 200 µs per tick gives 0.02, that is 2 % of the thread.
void BM_PlaybackTick(benchmark::State &state)
{
    CurlTransport transport;
    QVector<RGps> rows = Track::ReadReply(transport.get(trackUrl())).rows;
    std::unique_ptr<RowTableModel> model(trackModel());
    model->setRows(rows);
    QTableView list;
    list.setModel(model.get());
    list.resize(900, 300);
    list.show();
    SpeedChart chart;
    chart.resize(900, 200);
    chart.setTrack(model->rows());
    chart.show();
    // Lets the list and chart lay out and paint once before timing, so the first iteration does
    // not carry that cost.
    QCoreApplication::processEvents();
    NullMap map;
    TrackPlayer player(map);
    player.setRows(&model->rows());
    player.play(QStringLiteral("10"));
    for (auto _ : state) {
        // If the player's timer has stopped, play is called again so every iteration ticks a
        // running player.
        if (!player.timerActive())
            player.play(QStringLiteral("10"));
        player.tick();
        chart.setCursorRow(player.cursor());
        // The cursor is clamped at 0 so a negative cursor still scrolls to a valid index.
        list.scrollTo(model->index(std::max(0, player.cursor()), 0));
        QCoreApplication::processEvents(); // the repaints the tick caused
    }
    // At 10 ms a point, the share of the user-interface thread that playback takes.
    state.counters["busy_at_10ms"] = benchmark::Counter(
        double(state.iterations()) * 0.010, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaybackTick)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AlarmQueryToGrid(benchmark::State &state)
{
    CurlTransport transport;
    const QString url = alarmUrl();
    QStringList titles;
    for (int c = 0; c < AlarmQuery::ColumnCount; ++c)
        titles.append(AlarmQuery::ColumnTitle(c));
    RowTableModel model(titles, &AlarmQuery::CellText);
    QTemporaryDir dir;
    for (auto _ : state) {
        // The reply goes through a file in the temporary folder before it is parsed; anything
        // other than exactly kAlarmRows rows ends the benchmark.
        AlarmQuery::Reply reply =
            AlarmQuery::ReadReply(AlarmQuery::DownloadThroughFile(transport, url, dir.path()));
        if (reply.rows.size() != kAlarmRows) {
            state.SkipWithError("the alarms did not arrive whole");
            return;
        }
        model.setRows(std::move(reply.rows));
        readFirstScreen(model);
    }
    state.counters["rows"] = double(model.rowCount());
}
BENCHMARK(BM_AlarmQueryToGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AlarmCsvExport(benchmark::State &state)
{
    // The rows are built in memory without fleetd, so only the export is measured. Plates cycle
    // over 40 numbers, 10000 to 10039; for example, i = 41 gives 10001.
    QVector<RGps> rows(kAlarmRows);
    for (int i = 0; i < kAlarmRows; ++i) {
        RGps &r = rows[i];
        r.plate = QStringLiteral("豫A%1").arg(10000 + i % 40);
        r.gpsTime = LocalStamp::fromDateTime(kStart.addSecs(i * 10));
        r.alarmText = i % 3 ? QStringLiteral("断电报警") : QStringLiteral("超速报警");
        r.speed = 88;
        r.direction = QStringLiteral("东(90)");
        r.address = QStringLiteral("河南省郑州市金水区");
        r.companyName = QStringLiteral("中原客运公司");
    }
    CsvTable table;
    for (int c = 0; c < AlarmQuery::ColumnCount; ++c)
        table.header.append(AlarmQuery::ColumnTitle(c));
    table.rowCount = rows.size();
    // WriteCsv pulls each row's cells through this callback. It captures rows by reference, and
    // rows outlives every call.
    table.row = [&rows](qsizetype r, QStringList &cells) {
        for (int c = 0; c < AlarmQuery::ColumnCount; ++c)
            cells.append(AlarmQuery::CellText(rows[r], int(r), c));
    };
    QTemporaryDir dir;
    qint64 bytes = 0;
    for (auto _ : state) {
        // Truncate makes each iteration write a fresh file, so bytes is the size of one export.
        // The QFile closes when it goes out of scope at the end of the iteration.
        QFile file(dir.filePath(QStringLiteral("alarms.csv")));
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        WriteCsv(file, table);
        bytes = file.size();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["file_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_AlarmCsvExport)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // This must precede QApplication, which picks the platform plugin on construction; the
    // offscreen platform lets the widgets run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The server is fully set up before any benchmark runs. g_server is cleared before server is
    // destroyed, so the URL helpers are only used while it exists.
    BenchServer server;
    if (!server.ok()) {
        fprintf(stderr, "fleetd did not start\n");
        return 1;
    }
    g_server = &server;
    benchmark::RunSpecifiedBenchmarks();
    g_server = nullptr;
    return 0;
}
