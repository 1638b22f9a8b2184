// Pair search at threshold 8 over random and clustered 64-bit fingerprints
// (one and two threads, wall-clock time), and the brute-force comparison
// kernel in pairs per second per core.

#include "similarity/hamming_pair_search.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using Kernel = HammingPairSearch::Kernel;

std::vector<quint64> randomValues(size_t n, quint64 seed)
{
    std::mt19937_64 random(seed);
    std::vector<quint64> values(n);
    for (quint64 &v : values)
        v = random();
    return values;
}

// Photos of the same scenes: groups of 1 to 20 (10 on average) near copies
// of a centre, each up to 6 bits away from it.
std::vector<quint64> clusteredValues(size_t n, quint64 seed)
{
    std::mt19937_64 random(seed);
    std::vector<quint64> values;
    values.reserve(n);
    while (values.size() < n) {
        const quint64 centre = random();
        const size_t members = 1 + random() % 20;
        for (size_t i = 0; i < members && values.size() < n; ++i) {
            quint64 v = centre;
            const int flips = static_cast<int>(random() % 7);
            for (int f = 0; f < flips; ++f)
                v ^= quint64(1) << (random() % 64);
            values.push_back(v);
        }
    }
    std::shuffle(values.begin(), values.end(), random);
    return values;
}

const std::vector<quint64> &dataSet(int which, size_t n)
{
    static std::vector<quint64> random100k = randomValues(100000, 1);
    static std::vector<quint64> random1m = randomValues(1000000, 2);
    static std::vector<quint64> clustered1m = clusteredValues(1000000, 3);
    if (which == 1)
        return clustered1m;
    return n == 100000 ? random100k : random1m;
}

void BM_PairSearch(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    const std::vector<quint64> &values = dataSet(which, static_cast<size_t>(state.range(1)));
    const int threads = static_cast<int>(state.range(2));
    size_t pairs = 0;
    for (auto _ : state) {
        const auto found = HammingPairSearch::findPairs(values, 8, threads);
        pairs = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    const HammingPairSearch search(values, 8);
    state.counters["pairs"] = static_cast<double>(pairs);
    state.counters["chunks"] = search.chunkCount();
    state.SetLabel(which == 1 ? "clustered" : "random");
}

// One row of the brute-force search: x against a block of values, as the
// kernel sees it (the block stays in cache, as rows of the search do).
void BM_BruteForceKernel(benchmark::State &state, Kernel kernel)
{
    if (!HammingPairSearch::kernelAvailable(kernel)) {
        state.SkipWithError("kernel not supported by this processor");
        return;
    }
    const std::vector<quint64> values = randomValues(16384, 4);
    std::vector<quint32> matches(values.size());
    size_t row = 0;
    for (auto _ : state) {
        const size_t found = HammingPairSearch::scan(values[row++ % values.size()], values.data(), values.size(), 8,
                                                     matches.data(), kernel);
        benchmark::DoNotOptimize(found);
    }
    state.counters["pairs_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * values.size(), benchmark::Counter::kIsRate);
}

// The whole quadratic search (triangle of 50,000 values) on one thread.
void BM_BruteForceSearch(benchmark::State &state)
{
    const std::vector<quint64> values = randomValues(50000, 5);
    for (auto _ : state) {
        const auto found = HammingPairSearch::findPairs(values, 8, 1, HammingPairSearch::Strategy::BruteForce);
        benchmark::DoNotOptimize(found.data());
    }
    const double pairs = 50000.0 * 49999.0 / 2.0;
    state.counters["pairs_per_second"] =
        benchmark::Counter(pairs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// Arguments: data set (0 random, 1 clustered), size, threads.
BENCHMARK(BM_PairSearch)
    ->Args({0, 100000, 1})
    ->Args({0, 100000, 2})
    ->Args({0, 1000000, 1})
    ->Args({0, 1000000, 2})
    ->Args({1, 1000000, 1})
    ->Args({1, 1000000, 2})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BruteForceKernel, generic, Kernel::Generic);
BENCHMARK_CAPTURE(BM_BruteForceKernel, popcnt, Kernel::Popcnt);
BENCHMARK_CAPTURE(BM_BruteForceKernel, avx2, Kernel::Avx2);
BENCHMARK_CAPTURE(BM_BruteForceKernel, avx512, Kernel::Avx512);
BENCHMARK(BM_BruteForceSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
