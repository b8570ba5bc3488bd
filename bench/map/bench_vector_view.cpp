// The vector map view: drawing the demo map's layers at full extent (what the worker does for
// each new view), and a frame of the view with 10,000 vehicles while the map is dragged (what
// the user-interface thread does per mouse move: the last drawing moved, plus the vehicles).
//
//   QT_QPA_PLATFORM=offscreen build/bin/bench_vector_view
#include "app/configstore.h"
#include "fleet/rgps.h"
#include "map/tfrmmapx.h"
#include "map/vectormap.h"
#include "../../tests/support/scriptedprompter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_DrawDemoMapFullExtent(benchmark::State &state)
{
    const auto map = VectorMap::Open(VectorMap::DemoMapFile());
    if (!map) {
        state.SkipWithError("no demo map");
        return;
    }
    MapViewport view;
    view.size = QSize(1280, 800);
    view.fit(map->bounds());
    for (auto _ : state) {
        QImage image = RenderVectorMap(*map, view);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["features"] = double(map->featureCount());
}
BENCHMARK(BM_DrawDemoMapFullExtent)->Unit(benchmark::kMillisecond);

void BM_PanFrameWith10000Vehicles(benchmark::State &state)
{
    QTemporaryDir dir;
    ConfigStore config(dir.filePath("config.properties"));
    ScriptedPrompter prompter;
    Tfrmmapx view(config, prompter);
    view.resize(1280, 800);
    QSignalSpy opened(&view, &Tfrmmapx::mapOpened);
    if (!opened.wait(10000)) {
        state.SkipWithError("the demo map did not open");
        return;
    }
    view.SetCenter(113.65, 34.76);
    view.SetZoom(400);
    // 10,000 vehicles around 郑州 over about 400 km.
    for (int i = 0; i < 10000; ++i) {
        RGps r;
        r.plate = QStringLiteral("豫A%1").arg(i, 5, 10, QLatin1Char('0'));
        r.longitude = 111.5 + (i % 100) * 0.045;
        r.latitude = 33.0 + (i / 100) * 0.035;
        r.speed = i % 3 ? 40 : 0;
        r.direction = QStringLiteral("东(90)");
        view.ShowVehicle(r, false, true);
    }
    QImage frame(view.size(), QImage::Format_ARGB32_Premultiplied);
    int step = 0;
    for (auto _ : state) {
        // A drag step moves the viewport; the frame is painted from the last drawing.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(640, 400), QPointF(640, 400), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        if (step == 0)
            QApplication::sendEvent(&view, &press);
        const QPointF to(640 + (step % 40) - 20, 400);
        QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&view, &move);
        view.render(&frame);
        ++step;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PanFrameWith10000Vehicles)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
