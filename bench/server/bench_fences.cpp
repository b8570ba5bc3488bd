// Cost of fence evaluation: single containment tests per shape, and one report round of a
// fleet of 100,000 terminals with and without three fences each (a 50-vertex concave polygon,
// a circle and a 20-point route line).
//
//   bench_fences [--benchmark_...]
#include "sim/geofence.h"
#include "sim/simulator.h"

#include "app/gbk.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Vertices are evenly spaced by angle, with even i on radius 0.1 and odd i on 0.05. For example,
// 50 vertices give 25 outer points 2π/50 apart. Each pair is written as "lng,lat;" with 6
// decimals, including a trailing semicolon.
QString polygonText(int vertices)
{
    // A star: concave, vertices alternating between two radii around 113.65, 34.76.
    QString out;
    for (int i = 0; i < vertices; ++i) {
        const double a = 2 * 3.14159265358979 * i / vertices;
        const double r = i % 2 ? 0.05 : 0.1;
        out += QStringLiteral("%1,%2;")
                   .arg(113.65 + r * std::cos(a), 0, 'f', 6)
                   .arg(34.76 + r * std::sin(a), 0, 'f', 6);
    }
    return out;
}

// A zig-zag line: longitude steps 0.01 per point while latitude alternates between 34.7 and
// 34.705, so 20 points reach 0.19 degrees east.
QString routeText(int points)
{
    QString out;
    for (int i = 0; i < points; ++i)
        out +=
            QStringLiteral("%1,%2;").arg(113.5 + 0.01 * i, 0, 'f', 6).arg(34.7 + (i % 2) * 0.005, 0, 'f', 6);
    return out;
}

void BM_Contains(benchmark::State &state)
{
    // The argument indexes texts: 0 is two coordinate pairs, 1 a number followed by a pair, 2 a
    // 500-vertex star and 3 a 500-point route.
    const int type = int(state.range(0));
    const QString texts[] = {QStringLiteral("113.6,34.7;113.7,34.8"), QStringLiteral("2000;113.65,34.76"),
                             polygonText(500), routeText(500)};
    const auto shape = Fencing::parseShape(type, texts[type], nullptr);
    if (!shape) {
        state.SkipWithError("shape does not read");
        return;
    }
    // Positions spread over a square of 0.4 degrees around the shapes: some inside, most not.
    std::vector<Fencing::Point> points;
    // 37 and 101 are odd and so coprime with 1024. Each product modulo 1024 is therefore a
    // permutation of 0..1023, and every x offset and every y offset appears exactly once,
    // spreading the points over the square from 113.45 to 113.85 east and 34.56 to 34.96 north.
    for (int i = 0; i < 1024; ++i)
        points.push_back(
            {113.45 + 0.4 * ((i * 37) % 1024) / 1024.0, 34.56 + 0.4 * ((i * 101) % 1024) / 1024.0});
    size_t i = 0;
    int inside = 0;
    for (auto _ : state) {
        // Adding each result into inside and passing that to DoNotOptimize keeps the containment
        // test from being optimized away.
        inside += Fencing::contains(*shape, points[i++ & 1023]);
        benchmark::DoNotOptimize(inside);
    }
}
BENCHMARK(BM_Contains)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->ArgName("type");

void BM_FleetRound(benchmark::State &state)
{
    const int terminals = 100000;
    const bool withFences = state.range(0) != 0;
    const PlaceTable places = PlaceTable::fromText(Gbk::encode(
        QStringLiteral("0,1,中国,0,0,0\r\n1,2,河南省,0,0,1\r\n2,3,郑州市,40914000,12513600,2\r\n")));
    QVector<Store::Vehicle> vehicles;
    vehicles.reserve(terminals);
    for (int i = 0; i < terminals; ++i) {
        Store::Vehicle v;
        v.id = i + 1;
        v.plate = QStringLiteral("豫A%1").arg(i);
        v.terminal = QStringLiteral("T%1").arg(i);
        v.homeLng = 113.65;
        v.homeLat = 34.76;
        vehicles.append(v);
    }
    Simulator::Options o;
    o.intervalSec = 10;
    o.offlineChance = 0;
    Simulator sim(places, vehicles, o);
    if (withFences) {
        const QString texts[] = {polygonText(50), QStringLiteral("3000;113.60,34.70"), routeText(20)};
        for (int k = 0; k < 3; ++k) {
            Fencing::Fence f;
            f.id = k + 1;
            f.name = QStringLiteral("f");
            f.areaType = k == 0 ? 2 : k;
            f.points = texts[k];
            f.alarmType = 8 | 32 | 2;
            f.speed = QStringLiteral("60");
            sim.setFence(f);
        }
        // All 100,000 terminals get the same three fences, so every report in a round is tested
        // against each shape.
        for (int i = 0; i < terminals; ++i)
            sim.assignFences(i, {1, 2, 3});
    }
    // Each iteration moves the simulated clock forward 10,000 ms, equal to intervalSec, so that
    // terminals report in each round; five iterations cover 50 s.
    qint64 now = QDateTime::currentMSecsSinceEpoch() + 20000;
    for (auto _ : state) {
        now += 10000; // every terminal is due
        sim.advance(now);
    }
    // Items are terminal reports, 100,000 per round, so throughput reads as reports per second.
    state.SetItemsProcessed(state.iterations() * terminals);
}
// A fixed five rounds per argument keeps the run short, since each round processes the whole
// fleet.
BENCHMARK(BM_FleetRound)->Arg(0)->Arg(1)->ArgName("fences")->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// Only a QCoreApplication is created, with no GUI, since neither benchmark needs widgets.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
