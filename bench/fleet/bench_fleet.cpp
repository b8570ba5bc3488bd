// The console core under a big fleet: position lines through DispatchLine (with the live list
// and tree models attached), the cost of merely splitting the same lines, a vehicle list of
// 50,000 lines, and the heap the model holds per vehicle.
#include "fleet/grouptreemodel.h"
#include "fleet/livelistmodel.h"
#include "support/fleetharness.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

QStringList positionLines(int vehicles, int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int k = 0; k < count; ++k) {
        const int v = k % vehicles;
        lines.append(QStringLiteral("SS_GPSPOS 豫A%1,T%1,2026-03-02_09:29:%2,113.%3,34.%4,%5.5,东北(45),%6.1,1,0,GPS,null,null")
                         .arg(v)
                         .arg(k % 60, 2, 10, QLatin1Char('0'))
                         .arg(100000 + k % 90000)
                         .arg(200000 + k % 70000)
                         .arg(k % 90)
                         .arg(1000 + k));
    }
    return lines;
}

void loadFleet(FleetHarness &h, int vehicles)
{
    h.model.ClearModel();
    h.login(1);
    for (int c = 0; c < 50; ++c)
        h.line(QStringLiteral("CS_INFO %1,0,公司%1,%1").arg(c + 1));
    for (int i = 0; i < vehicles; ++i) {
        const QString company = QString::number(i % 50 + 1);
        h.line(h.vehicleLine(company, "0", QStringLiteral("公司") + company, QString::number(100000 + i),
                             QStringLiteral("豫A%1").arg(i), QStringLiteral("T%1").arg(i), i % 1200,
                             i % 4 ? QString() : QStringLiteral("V%1").arg(i)));
    }
    h.line("CS_LOGINEND");
}

void BM_DispatchPositionLines(benchmark::State &state)
{
    FleetHarness h;
    LiveListModel list(h.model);
    GroupTreeModel tree(h.model);
    loadFleet(h, 10000);
    const QStringList lines = positionLines(10000, 20000);
    qsizetype i = 0;
    for (auto _ : state) {
        h.line(lines[i]);
        if (++i == lines.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchPositionLines);

// The baseline of the ratio: cutting the same lines into name, payload and fields.
void BM_SplitPositionLines(benchmark::State &state)
{
    const QStringList lines = positionLines(10000, 20000);
    LinkFields fields;
    qsizetype i = 0;
    for (auto _ : state) {
        const LinkLineParts parts = SplitLinkLine(lines[i]);
        fields.split(parts.payload);
        benchmark::DoNotOptimize(fields.size());
        if (++i == lines.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitPositionLines);

// The same cut done the usual Qt way: the payload split into a list of strings.
void BM_SplitPositionLinesToStrings(benchmark::State &state)
{
    const QStringList lines = positionLines(10000, 20000);
    qsizetype i = 0;
    for (auto _ : state) {
        const QString &line = lines[i];
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        const QStringList fields = line.mid(blank + 1).split(QLatin1Char(','));
        benchmark::DoNotOptimize(fields.size());
        if (++i == lines.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitPositionLinesToStrings);

void BM_VehicleList50000(benchmark::State &state)
{
    FleetHarness h;
    QStringList lines;
    for (int c = 0; c < 50; ++c)
        lines.append(QStringLiteral("CS_INFO %1,0,公司%1,%1").arg(c + 1));
    for (int i = 0; i < 50000; ++i) {
        const QString company = QString::number(i % 50 + 1);
        lines.append(h.vehicleLine(company, "0", QStringLiteral("公司") + company, QString::number(100000 + i),
                                   QStringLiteral("豫A%1").arg(i), QStringLiteral("T%1").arg(i), i % 1200));
    }
    for (auto _ : state) {
        h.model.ClearModel();
        h.login(1);
        for (const QString &l : lines)
            h.line(l);
        h.line("CS_LOGINEND");
    }
    state.counters["vehicles"] = h.model.rowCount();
}
BENCHMARK(BM_VehicleList50000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap in use (glibc's count of allocated bytes) before and after loading 50,000 vehicles,
// with the item models attached and the quick-search list filled.
void BM_ModelMemoryPerVehicle(benchmark::State &state)
{
    for (auto _ : state) {
        auto h = std::make_unique<FleetHarness>();
        LiveListModel list(h->model);
        GroupTreeModel tree(h->model);
        malloc_trim(0);
        const size_t before = mallinfo2().uordblks;
        loadFleet(*h, 50000);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_vehicle"] = double(after - before) / 50000.0;
    }
}
BENCHMARK(BM_ModelMemoryPerVehicle)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
