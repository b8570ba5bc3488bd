// The coordinate converter: the indexed lookup against the linear scan of the whole table,
// and whole conversions per second.
#include "map/ntuwgs.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

// The function-local static builds one TNtuWGS on first call and every benchmark reuses it; each
// benchmark calls this before its timed loop, so construction is never timed.
const TNtuWGS &converter()
{
    static const TNtuWGS c;
    return c;
}

// Positions spread over the table's coverage, with a quarter outside it.
const std::vector<std::pair<double, double>> &points()
{
    // The lambda runs once. Seed 7 gives the same 4096 points on every run, so all four benchmarks
    // see identical input. When i % 4 is 0 (i = 0, 4, 8, …) the point is drawn over the whole
    // globe (longitude −180..180, latitude −90..90); the rest fall within 75..134 east and 10..53
    // north.
    static const std::vector<std::pair<double, double>> p = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> lon(75.0, 134.0), lat(10.0, 53.0), any(-180.0, 180.0);
        std::vector<std::pair<double, double>> v;
        for (int i = 0; i < 4096; ++i)
            v.push_back(i % 4 ? std::pair{lon(random), lat(random)} : std::pair{any(random), any(random) / 2});
        return v;
    }();
    return p;
}

void BM_FindCellLinear(benchmark::State &state)
{
    const TNtuWGS &c = converter();
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index over the 4096 points because 4096 is a power of two; for
        // example, i = 4097 gives point 1.
        const auto &[lon, lat] = points()[i++ & 4095];
        // The keys are built exactly as in the indexed benchmark below, so the two benchmarks
        // differ only in how the cell is searched.
        benchmark::DoNotOptimize(c.findCellLinear(TNtuWGS::truncKey(lon, 10), TNtuWGS::truncKey(lat, 10)));
    }
    // Counting one item per iteration turns the result into lookups per second.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCellLinear);

void BM_FindCellIndexed(benchmark::State &state)
{
    const TNtuWGS &c = converter();
    size_t i = 0;
    for (auto _ : state) {
        const auto &[lon, lat] = points()[i++ & 4095];
        benchmark::DoNotOptimize(c.findCell(TNtuWGS::truncKey(lon, 10), TNtuWGS::truncKey(lat, 10)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindCellIndexed);

void BM_WgsToMapE5(benchmark::State &state)
{
    const TNtuWGS &c = converter();
    size_t i = 0;
    for (auto _ : state) {
        const auto &[lon, lat] = points()[i++ & 4095];
        benchmark::DoNotOptimize(c.WgsToMapE5(lon, lat));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WgsToMapE5);

void BM_MapToWgs(benchmark::State &state)
{
    const TNtuWGS &c = converter();
    size_t i = 0;
    for (auto _ : state) {
        const auto &[lon, lat] = points()[i++ & 4095];
        // The same longitude/latitude pairs are used here as input to the reverse conversion.
        benchmark::DoNotOptimize(c.MapToWgs(lon, lat));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MapToWgs);

} // namespace

// Google Benchmark supplies main(), which parses the --benchmark_ flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
