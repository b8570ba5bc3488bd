// The console side of live video: four panes of 640x360 at 25 frames a second from a
// fleet-video process on loopback, decoded by the engine and drawn into pane-sized images as
// the panes draw them. Counters: "cores" (processor time of this process per wall second,
// all its threads), "fps_per_pane"; and the time to the first frame of a channel.
#include "video/videoengine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <sys/resource.h>

namespace {

struct Server
{
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    bool start()
    {
        QFile list(dir.filePath(QStringLiteral("vehicles.txt")));
        if (!list.open(QIODevice::WriteOnly))
            return false;
        list.write("BENCH01,BENCH-1,4\n");
        list.close();
        process.start(QStringLiteral(FLEET_VIDEO_PROGRAM),
                      {QStringLiteral("--vehicles"), list.fileName(), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--record-limit-mb"), QStringLiteral("32")});
        QElapsedTimer t;
        t.start();
        QByteArray out;
        while (port == 0 && t.elapsed() < 15000 && process.waitForReadyRead(1000)) {
            out += process.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n'))
                if (line.startsWith("video port: "))
                    port = line.mid(12).toInt();
        }
        return port > 0;
    }
    ~Server()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
};

Server *server()
{
    static std::unique_ptr<Server> s = [] {
        auto p = std::make_unique<Server>();
        if (!p->start())
            p.reset();
        return p;
    }();
    return s.get();
}

// fleet-video writes its clock (milliseconds modulo 2^32) into the top row of blocks of each
// frame; the difference to our clock is the time from the encoder's input to a decoded image
// on the user-interface thread.
qint64 frameLatencyMs(const QImage &frame)
{
    if (frame.width() < 512 || frame.height() < 16)
        return -1;
    quint32 stamp = 0;
    for (int bit = 0; bit < 32; ++bit)
        stamp = (stamp << 1) | (qGreen(frame.pixel(bit * 16 + 8, 8)) > 128 ? 1u : 0u);
    const quint32 now = quint32(QDateTime::currentMSecsSinceEpoch());
    return qint64(quint32(now - stamp));
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void open(VideoEngine &e, int channel)
{
    e.openDevice(123, QStringLiteral("bench"), QStringLiteral("BENCH01"), 5556, QStringLiteral("127.0.0.1"),
                 server()->port);
    e.playChannel(channel, 1);
}

void FourLivePanes(benchmark::State &state)
{
    if (!server()) {
        state.SkipWithError("fleet-video did not start");
        return;
    }
    std::array<std::unique_ptr<VideoEngine>, 4> panes;
    std::array<QImage, 4> targets;
    qint64 latencySum = 0, latencyMax = 0, latencyCount = 0;
    for (int i = 0; i < 4; ++i) {
        panes[i] = std::make_unique<VideoEngine>();
        targets[i] = QImage(394, 294, QImage::Format_RGB32);
        QObject::connect(panes[i].get(), &VideoEngine::frameReady, [&, i] {
            const QImage frame = panes[i]->currentFrame();
            QPainter p(&targets[i]);
            p.drawImage(targets[i].rect(), frame);
            const qint64 latency = frameLatencyMs(frame);
            if (latency >= 0 && latency < 60000) {
                latencySum += latency;
                latencyMax = std::max(latencyMax, latency);
                ++latencyCount;
            }
        });
        open(*panes[i], i);
    }
    QElapsedTimer wait;
    wait.start();
    auto allLive = [&] {
        for (auto &p : panes)
            if (p->framesShown() == 0)
                return false;
        return true;
    };
    while (!allLive() && wait.elapsed() < 15000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!allLive()) {
        state.SkipWithError("no frames");
        return;
    }
    double cpu = 0, wall = 0;
    qint64 frames = 0;
    for (auto _ : state) {
        qint64 before = 0;
        for (auto &p : panes)
            before += p->framesShown();
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        // The event loop sleeps between frames as the console's does.
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        cpu += cpuSeconds() - c0;
        wall += double(t.nsecsElapsed()) / 1e9;
        for (auto &p : panes)
            frames += p->framesShown();
        frames -= before;
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["cores"] = cpu / wall;
    state.counters["fps_per_pane"] = double(frames) / wall / 4;
    state.counters["latency_ms"] = latencyCount ? double(latencySum) / double(latencyCount) : -1;
    state.counters["latency_max_ms"] = double(latencyMax);
    for (auto &p : panes)
        p->closeVideo();
    VideoEngine::WaitForShutdown();
}
BENCHMARK(FourLivePanes)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void FirstFrame(benchmark::State &state)
{
    if (!server()) {
        state.SkipWithError("fleet-video did not start");
        return;
    }
    int channel = 0;
    for (auto _ : state) {
        VideoEngine e;
        QElapsedTimer t;
        t.start();
        open(e, channel++ % 4);
        while (e.framesShown() == 0 && t.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (e.framesShown() == 0) {
            state.SkipWithError("no frame");
            return;
        }
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        e.closeVideo();
        // The stream stops when its viewer leaves; the next open starts it again.
        VideoEngine::WaitForShutdown();
    }
}
BENCHMARK(FirstFrame)->UseManualTime()->Iterations(8)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
