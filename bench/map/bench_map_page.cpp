// The page's frame rate with 10,000 vehicles, 1,000 moved per second, while the map is
// dragged: bench/map/frame_rate.htm counts frames inside the page, this program loads it in
// the browser engine (off-screen) and reports the page's own figures as counters.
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

        QVariantMap result;
        QObject::connect(view.page(), &QWebEnginePage::titleChanged, &loop, [&](const QString &title) {
            if (title.startsWith("result:")) {
                result = QVariant(QString(title.mid(7))).toMap();
                const QStringList f = title.mid(7).split(',');
                result["fps"] = f.value(0).toDouble();
                result["moves"] = f.value(1).toDouble();
                result["redraws"] = f.value(2).toDouble();
                result["drawMs"] = f.value(3).toDouble();
                loop.quit();
            }
        });
        view.page()->runJavaScript(QStringLiteral("window.benchVehicles = %1;").arg(state.range(0)) + "runFrameRate(5, function (r) { document.title = 'result:' + r.fps + ',' + "
                                   "r.moves + ',' + r.redraws + ',' + r.drawMs; });");
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        state.SetIterationTime(5.0);
        state.counters["fps"] = result.value("fps").toDouble();
        state.counters["moves_per_s"] = result.value("moves").toDouble();
        state.counters["layer_redraws"] = result.value("redraws").toDouble();
        state.counters["ms_per_redraw"] = result.value("drawMs").toDouble() / std::max(1.0, result.value("redraws").toDouble());
    }
}
BENCHMARK(BM_PageFrameRate)->Arg(0)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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
