// The page's frame rate with 10,000, 50,000 and 100,000 vehicles, 1,000 moved per second,
// while the map is dragged: bench/map/frame_rate.htm counts frames inside the page, this
// program loads it in the browser engine (off-screen) and reports the page's own figures as
// counters, with the time to find the vehicle under a click and "webgl" telling whether the
// browser offers WebGL at all (the off-screen engine started with --disable-gpu does not).
//
//   QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
//   QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu build/bin/bench_map_page
#include "app/configstore.h"
#include "map/mappages.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

void BM_PageFrameRate(benchmark::State &state)
{
    QTemporaryDir dir;
    ConfigStore config(dir.filePath("config.properties"));
    if (!InstallMapPages(dir.path(), config).ok()) {
        state.SkipWithError("map pages could not be unpacked");
        return;
    }
    const QString page = MapPagesFolder(dir.path()) + "frame_rate.htm";
    QFile::copy(QStringLiteral(FRAME_RATE_PAGE), page);

    for (auto _ : state) {
        QWebEngineView view;
        view.resize(1280, 800);
        view.show();
        QEventLoop loop;
        QObject::connect(view.page(), &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
        view.load(QUrl::fromLocalFile(page));
        loop.exec();

        QStringList fields;
        QObject::connect(view.page(), &QWebEnginePage::titleChanged, &loop, [&](const QString &title) {
            if (title.startsWith("result:")) {
                fields = title.mid(7).split(',');
                loop.quit();
            }
        });
        view.page()->runJavaScript(
            QStringLiteral("window.benchVehicles = %1;").arg(state.range(0))
            + "runFrameRate(5, function (r) { document.title = 'result:' + r.fps + ',' + r.moves + ',' + "
              "r.redraws + ',' + r.drawMs + ',' + r.vehicles + ',' + r.webgl + ',' + r.clickMs; });");
        QTimer::singleShot(180000, &loop, &QEventLoop::quit);
        loop.exec();
        if (fields.size() < 7) {
            state.SkipWithError("the page gave no result");
            return;
        }
        state.SetIterationTime(5.0);
        state.counters["fps"] = fields[0].toDouble();
        state.counters["moves_per_s"] = fields[1].toDouble();
        state.counters["layer_redraws"] = fields[2].toDouble();
        state.counters["ms_per_redraw"] = fields[3].toDouble() / std::max(1.0, fields[2].toDouble());
        state.counters["vehicles"] = fields[4].toDouble();
        state.counters["webgl"] = fields[5].toDouble();
        state.counters["ms_per_click"] = fields[6].toDouble();
    }
}
BENCHMARK(BM_PageFrameRate)
    ->ArgName("vehicles")
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
