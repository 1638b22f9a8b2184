#pragma once

#include "similarity/hamming_kernels.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <span>
#include <vector>

// All pairs (j, k), j < k, of 64-bit fingerprints whose Hamming distance is
// at most a threshold: exactly the pairs the all-pairs loop finds, in the
// same order, but without visiting every pair when an index pays.
//
// Index (pigeonhole / multi-index): the 64 bits are cut into m chunks; two
// values within distance t agree to within r = t / m bits on at least one
// chunk. Per chunk the values are bucketed by chunk value and only buckets
// whose values lie within r bits of each other are compared; a pair is
// reported by the first chunk that finds it. The number of chunks is chosen
// from the measured bucket sizes; when no index beats comparing every pair
// (large thresholds, few values, lopsided buckets) the brute-force kernel
// runs instead. Threshold 0 groups equal values.
//
// The work is cut into independent tasks that may run on any thread.
class HammingPairSearch
{
public:
    // A pair packed as (j << 32) | k; sorting the packed values sorts the
    // pairs by j, then k.
    using PairList = std::vector<quint64>;
    static quint32 first(quint64 pair) { return static_cast<quint32>(pair >> 32); }
    static quint32 second(quint64 pair) { return static_cast<quint32>(pair); }
    static quint64 pack(quint32 j, quint32 k) { return (quint64(j) << 32) | k; }

    enum class Strategy { Automatic, EqualValues, MultiIndex, BruteForce };

    // values must outlive the search. Thresholds below 0 find nothing;
    // 64 and above find every pair.
    HammingPairSearch(std::span<const quint64> values, int threshold, Strategy strategy = Strategy::Automatic);
    ~HammingPairSearch();
    HammingPairSearch(const HammingPairSearch &) = delete;
    HammingPairSearch &operator=(const HammingPairSearch &) = delete;

    Strategy strategy() const { return _strategy; }
    int chunkCount() const;
    int taskCount() const;
    // Estimated share of the whole work (0..1] of one task.
    double taskShare(int task) const;
    // The pairs found by one task, in no particular order. Safe to call from
    // several threads at once.
    PairList runTask(int task) const;

    // Joins the outputs of all tasks into the sorted list.
    static PairList merge(std::vector<PairList> parts);
    // Runs every task on `threads` threads and returns the sorted list.
    static PairList findPairs(std::span<const quint64> values, int threshold, int threads = 1,
                              Strategy strategy = Strategy::Automatic);
    // The definition: every pair compared, in order.
    static PairList bruteForce(std::span<const quint64> values, int threshold);
    // Pairs of texts equal ignoring case (exact-match fingerprints), sorted.
    static PairList equalTextPairs(std::span<const QString> texts);

    // The comparison kernel of every strategy: writes the positions k of ys
    // with popcount(x ^ ys[k]) <= threshold to out (room for n) and returns
    // their count. Automatic uses the widest population count the processor
    // has.
    using Kernel = HammingKernel;
    static size_t scan(quint64 x, const quint64 *ys, size_t n, int threshold, quint32 *out,
                       Kernel kernel = Kernel::Automatic);
    static bool kernelAvailable(Kernel kernel);
    static Kernel automaticKernel();
    static const char *kernelName(Kernel kernel);

private:
    struct Index;

    void _planBruteForce();
    void _runBruteForceTask(int task, PairList &out) const;
    void _runEqualValues(PairList &out) const;
    void _runIndexTask(int task, PairList &out) const;

    std::span<const quint64> _values;
    int _threshold;
    Strategy _strategy;
    std::vector<quint32> _rowStarts; // brute force: task i covers rows [i], [i + 1]
    std::vector<double> _shares;
    std::unique_ptr<Index> _index;
};
