/*
 * Finds every pair of indices whose 64-bit values differ in at most threshold bits, using one of
 * three strategies. Brute force compares all pairs; grouping equal values answers threshold 0; and
 * a multi-index buckets the values by each of m bit chunks and compares only values in the same or
 * nearby buckets. The constructor picks the strategy and splits the work into tasks, each with a
 * share of the estimated total. runTask only reads that plan, so findPairs runs the tasks
 * concurrently on a small thread pool and merges their results into one sorted list. Comparisons
 * go through a scan kernel chosen for the processor.
 */
#include "similarity/hamming_pair_search.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <thread>

namespace {

using Kernel = HammingPairSearch::Kernel;
using HammingKernels::ScanFn;

// Automatic resolves to the widest available kernel; on a processor with AVX2 but no AVX-512, for
// example, it yields the AVX2 scan.
ScanFn scanFunction(Kernel kernel)
{
    if (kernel == Kernel::Automatic)
        kernel = HammingPairSearch::automaticKernel();
    if (kernel == Kernel::Generic)
        return HammingKernels::scanGeneric;
    // A kernel this build or processor lacks falls back to the portable one.
    const ScanFn x86 = HammingKernels::x86Available(kernel) ? HammingKernels::x86Scan(kernel) : nullptr;
    return x86 ? x86 : HammingKernels::scanGeneric;
}

// Cost model, in units of one pair comparison by the kernel.
constexpr double kProbeCost = 8.0;  // looking up a neighbouring bucket
constexpr double kBuildCost = 12.0; // bucketing one value for one chunk
constexpr double kTableCost = 1.0;  // one bucket-table entry
// Chunks wider than this are skipped, which caps a chunk's bucket table at about four million
// entries.
constexpr int kMaxChunkBits = 22;
// The number of values sampled per chunk when estimating comparisons.
constexpr int kSampleSize = 1024;
// The number of tasks aimed at, so the work spreads over threads.
constexpr int kTargetTasks = 64;

// Counts the keys within distance r of an n-bit key, itself included: the sum of C(n, i) for i up
// to r, each term derived from the previous one; n 4 and r 1 give 1 + 4 = 5.
double binomialSum(int n, int r)
{
    double total = 0.0;
    double term = 1.0;
    for (int i = 0; i <= r && i <= n; ++i) {
        total += term;
        term = term * (n - i) / (i + 1);
    }
    return total;
}

// Lists every non-zero mask of at most radius set bits below width, so v ^ mask runs over the keys
// near v.
std::vector<quint32> neighbourMasks(int width, int radius)
{
    std::vector<quint32> masks;
    const quint32 limit = quint32(1) << width;
    if (radius <= 0)
        return masks;
    // Enumerate by increasing number of bits; radius is small when an index
    // is chosen, so the loops stay short.
    std::vector<quint32> current = {0};
    for (int bits = 1; bits <= radius; ++bits) {
        std::vector<quint32> next;
        for (quint32 base : current) {
            // Adding only bits above the base's highest set bit builds each mask once; width 3
            // with radius 2 gives 1, 2, 4, then 3, 5, 6.
            const int lowest = base ? 32 - std::countl_zero(base) : 0; // one past the highest set bit
            for (int b = lowest; b < width; ++b) {
                const quint32 mask = base | (quint32(1) << b);
                if (mask < limit)
                    next.push_back(mask);
            }
        }
        masks.insert(masks.end(), next.begin(), next.end());
        current = std::move(next);
    }
    return masks;
}

} // namespace

// Two values within threshold bits differ in at most radius = threshold / m bits on at least one
// of the m chunks; otherwise the chunks together would hold at least m * (radius + 1) > threshold
// differing bits. Searching each chunk's buckets within radius therefore finds every pair.
struct HammingPairSearch::Index
{
    struct Chunk
    {
        int shift = 0;
        int width = 0;
        quint64 mask = 0;             // the chunk's bits in place
        std::vector<quint32> offsets; // 2^width + 1
        std::vector<quint64> values;  // bucketed by chunk value
        // The original index of each value, in the same bucketed order.
        std::vector<quint32> positions;
        // The masks from neighbourMasks for this chunk's width and the index radius.
        std::vector<quint32> neighbours;
        // Sizes the match buffer for scans within one bucket.
        quint32 largestBucket = 0;
    };
    // A key range [keyBegin, keyEnd) of one chunk, handled by one runTask call.
    struct Task
    {
        int chunk = 0;
        quint32 keyBegin = 0;
        quint32 keyEnd = 0;
    };

    int radius = 0;
    std::vector<Chunk> chunks;
    std::vector<Task> tasks;

    static std::vector<std::pair<int, int>> layout(int m)
    {
        std::vector<std::pair<int, int>> result; // (shift, width), chunk 0 = highest bits
        int shift = 64;
        for (int c = 0; c < m; ++c) {
            // The first 64 % m chunks get one extra bit: m 5 gives widths 13, 13, 13, 13, 12 at
            // shifts 51, 38, 25, 12, 0.
            const int width = 64 / m + (c < 64 % m ? 1 : 0);
            shift -= width;
            result.emplace_back(shift, width);
        }
        return result;
    }

    static quint32 key(quint64 value, const Chunk &chunk)
    {
        // The chunk's width bits, taken from shift upward.
        return static_cast<quint32>((value >> chunk.shift) & ((quint64(1) << chunk.width) - 1));
    }

    // Bucket counts of every chunk (offsets hold counts until finished).
    static Index histograms(std::span<const quint64> values, int m, int threshold)
    {
        Index index;
        // Integer division rounds down, which is what the pigeonhole bound needs.
        index.radius = threshold / m;
        for (const auto &[shift, width] : layout(m)) {
            Chunk chunk;
            chunk.shift = shift;
            chunk.width = width;
            chunk.mask = ((quint64(1) << width) - 1) << shift;
            // One extra entry, so that finishBuilding can hold the end of the last bucket.
            chunk.offsets.assign((size_t(1) << width) + 1, 0);
            for (quint64 v : values)
                ++chunk.offsets[key(v, chunk)];
            chunk.neighbours = neighbourMasks(width, index.radius);
            index.chunks.push_back(std::move(chunk));
        }
        return index;
    }

    // Estimated cost from the bucket counts: the comparisons of a sample of
    // values (evenly spaced by rank, so every value is equally likely) scaled
    // up, plus bucket probes, bucketing and tables.
    double estimatedCost(size_t n) const
    {
        double cost = 0.0;
        // Samples every step-th value by rank, starting half a step in: n 10000 gives step 9 and
        // ranks 4, 13, 22, and so on.
        const size_t step = std::max<size_t>(1, n / kSampleSize);
        for (const Chunk &chunk : chunks) {
            const std::vector<quint32> &count = chunk.offsets;
            size_t nonEmpty = 0;
            double candidates = 0.0;
            size_t samples = 0;
            size_t rank = 0;
            size_t nextRank = step / 2;
            // The extra last entry is left out.
            for (size_t v = 0; v + 1 < count.size(); ++v) {
                if (count[v] == 0)
                    continue;
                ++nonEmpty;
                rank += count[v];
                // Buckets that hold no sample rank are skipped without counting their neighbours.
                if (nextRank >= rank)
                    continue;
                // A value in bucket v is compared with the other values of its own bucket and with
                // all values of its neighbouring buckets.
                double c = count[v] - 1.0;
                for (quint32 mask : chunk.neighbours)
                    c += count[v ^ mask];
                // A large bucket can hold several sample ranks, and each of them takes the
                // bucket's candidate count.
                while (nextRank < rank) {
                    candidates += c;
                    ++samples;
                    nextRank += step;
                }
            }
            // The average number of candidates per value times n, halved because each pair is seen
            // from both of its values.
            const double pairs = samples ? candidates / double(samples) * double(n) / 2.0 : 0.0;
            cost += pairs + kProbeCost * double(nonEmpty) * double(chunk.neighbours.size()) + kBuildCost * double(n)
                    + kTableCost * double(count.size());
        }
        return cost;
    }

    void finishBuilding(std::span<const quint64> values)
    {
        const size_t n = values.size();
        for (Chunk &chunk : chunks) {
            std::vector<quint32> &offsets = chunk.offsets;
            quint32 running = 0;
            // An exclusive prefix sum: counts 2, 0, 3 plus the extra 0 become offsets 0, 2, 2, 5,
            // so bucket v spans offsets[v] to offsets[v + 1] and the last entry is n.
            for (quint32 &entry : offsets) {
                const quint32 count = entry;
                chunk.largestBucket = std::max(chunk.largestBucket, count);
                entry = running;
                running += count;
            }
            chunk.values.resize(n);
            chunk.positions.resize(n);
            // A counting sort: values are placed in input order, so positions ascend within each
            // bucket.
            std::vector<quint32> fill(offsets.begin(), offsets.end() - 1);
            for (size_t i = 0; i < n; ++i) {
                const quint32 slot = fill[key(values[i], chunk)]++;
                chunk.values[slot] = values[i];
                chunk.positions[slot] = static_cast<quint32>(i);
            }
        }
        // Cut each chunk's keys into tasks of about equal numbers of values.
        const size_t perTask = std::max<size_t>(1, n * chunks.size() / kTargetTasks);
        for (int c = 0; c < static_cast<int>(chunks.size()); ++c) {
            const std::vector<quint32> &offsets = chunks[static_cast<size_t>(c)].offsets;
            const quint32 keys = static_cast<quint32>(offsets.size() - 1);
            quint32 begin = 0;
            // Each task takes keys until it holds at least perTask values, but always at least one
            // key, so a bucket bigger than perTask becomes a task of its own; n 1000 with 4 chunks
            // gives perTask 62.
            while (begin < keys) {
                quint32 end = begin;
                while (end < keys && offsets[end] - offsets[begin] < perTask)
                    ++end;
                end = std::max(end, begin + 1);
                tasks.push_back({c, begin, end});
                begin = end;
            }
        }
    }
};

HammingPairSearch::HammingPairSearch(std::span<const quint64> values, int threshold, Strategy strategy)
    : _values(values)
    , _threshold(threshold)
    , _strategy(strategy)
{
    const size_t n = values.size();
    if (threshold < 0 || n < 2) {
        _strategy = Strategy::BruteForce;
        return; // no tasks: nothing can be within a negative distance
    }
    // Grouping equal values answers threshold 0 and nothing else.
    if ((_strategy == Strategy::Automatic && threshold == 0) || (_strategy == Strategy::EqualValues && threshold != 0))
        _strategy = threshold == 0 ? Strategy::EqualValues : Strategy::Automatic;
    // Any two 64-bit values differ in at most 64 bits, so every pair matches.
    if (threshold >= 64 && _strategy == Strategy::MultiIndex)
        _strategy = Strategy::BruteForce;

    if (_strategy == Strategy::Automatic || _strategy == Strategy::MultiIndex) {
        // Rank the chunk counts by their cost on evenly spread values, then
        // measure the two best on the actual bucket sizes.
        const double dn = static_cast<double>(n);
        std::vector<std::pair<double, int>> ranked;
        // Candidate chunk counts range from m 3 with 22-bit chunks to m 16 with 4-bit ones; a
        // radius larger than the width would make every key a neighbour.
        for (int m = 3; m <= 16; ++m) {
            const int width = (64 + m - 1) / m;
            const int radius = threshold / m;
            if (width > kMaxChunkBits || radius > width)
                continue;
            const double buckets = std::ldexp(1.0, width);
            const double v = binomialSum(width, radius);
            // The cost per chunk if values were spread evenly: pairs landing in the same or a
            // neighbouring bucket, probes of v - 1 neighbours for each of at most min(n, buckets)
            // occupied buckets, bucketing and the table.
            const double uniform = m
                                   * (dn * dn / 2.0 * v / buckets + kProbeCost * std::min(dn, buckets) * (v - 1.0)
                                      + kBuildCost * dn + kTableCost * buckets);
            ranked.emplace_back(uniform, m);
        }
        std::sort(ranked.begin(), ranked.end());
        // Automatic keeps an index only if it beats the n(n - 1)/2 comparisons of brute force,
        // while an explicit MultiIndex takes the cheaper of the two candidates.
        double bestCost = _strategy == Strategy::Automatic ? dn * (dn - 1.0) / 2.0 : HUGE_VAL;
        for (size_t i = 0; i < ranked.size() && i < 2; ++i) {
            // Each candidate holds full histograms; a candidate that is not kept is freed at the
            // end of the iteration.
            auto candidate = std::make_unique<Index>(Index::histograms(values, ranked[i].second, threshold));
            const double cost = candidate->estimatedCost(n);
            if (cost < bestCost) {
                bestCost = cost;
                _index = std::move(candidate);
            }
        }
        if (_index) {
            _strategy = Strategy::MultiIndex;
            _index->finishBuilding(values);
            const double total = static_cast<double>(n) * _index->chunks.size();
            for (const Index::Task &task : _index->tasks) {
                const auto &offsets = _index->chunks[static_cast<size_t>(task.chunk)].offsets;
                // A task's share is its number of values over all values in all chunks, counted as
                // at least one value so that no share is zero.
                _shares.push_back(std::max(1.0, double(offsets[task.keyEnd] - offsets[task.keyBegin])) / total);
            }
            return;
        }
        // No candidate chunk count was cheaper than brute force, or none fitted the width and
        // radius limits.
        _strategy = Strategy::BruteForce;
    }
    if (_strategy == Strategy::EqualValues) {
        // A single task returns every pair.
        _shares = {1.0};
        return;
    }
    _planBruteForce();
}

HammingPairSearch::~HammingPairSearch() = default;

void HammingPairSearch::_planBruteForce()
{
    const size_t n = _values.size();
    const double total = double(n) * double(n - 1) / 2.0;
    // One task per 256 values, clamped to between 1 and 64 tasks.
    const int tasks = static_cast<int>(std::clamp<size_t>(n / 256, 1, kTargetTasks));
    const double perTask = total / tasks;
    _rowStarts.push_back(0);
    double done = 0.0;
    double nextCut = perTask;
    for (size_t j = 0; j < n; ++j) {
        // Row j is compared with the n - 1 - j values after it, so earlier rows cost more and the
        // first cut comes after fewer rows.
        done += double(n - 1 - j);
        // Cuts at most tasks - 1 times; n 1024, for example, gives 4 tasks of about 130944 pairs
        // each out of 523776.
        if (done >= nextCut && j + 1 < n && static_cast<int>(_rowStarts.size()) < tasks) {
            _rowStarts.push_back(static_cast<quint32>(j + 1));
            nextCut += perTask;
        }
    }
    _rowStarts.push_back(static_cast<quint32>(n));
    for (size_t i = 0; i + 1 < _rowStarts.size(); ++i) {
        double pairs = 0.0;
        for (size_t j = _rowStarts[i]; j < _rowStarts[i + 1]; ++j)
            pairs += double(n - 1 - j);
        // At least one pair per task, so no share is zero.
        _shares.push_back(total > 0 ? std::max(pairs, 1.0) / total : 1.0);
    }
}

int HammingPairSearch::chunkCount() const
{
    return _index ? static_cast<int>(_index->chunks.size()) : 0;
}

int HammingPairSearch::taskCount() const
{
    return static_cast<int>(_shares.size());
}

double HammingPairSearch::taskShare(int task) const
{
    return _shares[static_cast<size_t>(task)];
}

HammingPairSearch::PairList HammingPairSearch::runTask(int task) const
{
    PairList out;
    switch (_strategy) {
    // The equal-values plan has one task, and the task index is not used.
    case Strategy::EqualValues:
        _runEqualValues(out);
        break;
    case Strategy::MultiIndex:
        _runIndexTask(task, out);
        break;
    default:
        _runBruteForceTask(task, out);
        break;
    }
    return out;
}

void HammingPairSearch::_runBruteForceTask(int task, PairList &out) const
{
    const ScanFn scanFn = scanFunction(Kernel::Automatic);
    const size_t n = _values.size();
    // A row scans at most n - 1 later values, so n entries suffice.
    std::vector<quint32> matches(n);
    for (size_t j = _rowStarts[static_cast<size_t>(task)]; j < _rowStarts[static_cast<size_t>(task) + 1]; ++j) {
        // The kernel's indices are relative to j + 1, the first later value.
        const size_t found = scanFn(_values[j], _values.data() + j + 1, n - j - 1, _threshold, matches.data());
        for (size_t i = 0; i < found; ++i)
            out.push_back(pack(static_cast<quint32>(j), static_cast<quint32>(j + 1 + matches[i])));
    }
}

// Every pair of indices within each run of equal keys of a sorted list.
template<typename Key>
void appendEqualKeyPairs(const std::vector<std::pair<Key, quint32>> &sorted, HammingPairSearch::PairList &out)
{
    for (size_t begin = 0; begin < sorted.size();) {
        size_t end = begin + 1;
        // A run of k equal keys gives k(k - 1)/2 pairs; sorting by key and then by index puts
        // indices in ascending order within a run, so each pair has its smaller index first.
        while (end < sorted.size() && sorted[end].first == sorted[begin].first)
            ++end;
        for (size_t a = begin; a < end; ++a) {
            for (size_t b = a + 1; b < end; ++b)
                out.push_back(HammingPairSearch::pack(sorted[a].second, sorted[b].second));
        }
        begin = end;
    }
}

void HammingPairSearch::_runEqualValues(PairList &out) const
{
    std::vector<std::pair<quint64, quint32>> sorted(_values.size());
    for (size_t i = 0; i < _values.size(); ++i)
        sorted[i] = {_values[i], static_cast<quint32>(i)};
    // Sorting by value and then by index groups equal values into runs.
    std::sort(sorted.begin(), sorted.end());
    appendEqualKeyPairs(sorted, out);
}

void HammingPairSearch::_runIndexTask(int task, PairList &out) const
{
    const ScanFn scanFn = scanFunction(Kernel::Automatic);
    const Index::Task &t = _index->tasks[static_cast<size_t>(task)];
    const Index::Chunk &chunk = _index->chunks[static_cast<size_t>(t.chunk)];
    const int radius = _index->radius;
    // Large enough for scans within one bucket; it is grown below when a neighbour run is longer.
    std::vector<quint32> matches(chunk.largestBucket);

    auto report = [&](quint64 a, quint32 positionA, quint64 b, quint32 positionB) {
        // Reported by the first chunk on which the two are within the radius.
        const quint64 diff = a ^ b;
        // Because the pair is within the radius on this chunk, only the lowest-numbered chunk on
        // which that holds reports it, so no pair is reported twice across chunks.
        for (int c = 0; c < t.chunk; ++c) {
            if (std::popcount(diff & _index->chunks[static_cast<size_t>(c)].mask) <= radius)
                return;
        }
        // Positions are ordered so that the smaller index comes first, whichever side found the
        // pair.
        out.push_back(positionA < positionB ? pack(positionA, positionB) : pack(positionB, positionA));
    };

    // The values of all neighbouring buckets of a bucket are gathered into
    // one run first, so the kernel scans long runs instead of being called
    // for every pair of small buckets.
    std::vector<quint64> candidateValues;
    std::vector<quint32> candidatePositions;
    const quint32 *offsets = chunk.offsets.data();
    for (quint32 v = t.keyBegin; v < t.keyEnd; ++v) {
        const quint32 begin = offsets[v];
        const quint32 end = offsets[v + 1];
        if (begin == end)
            continue;
        // Pairs inside the bucket: each value is scanned against the ones after it.
        for (quint32 a = begin; a + 1 < end; ++a) {
            const size_t found =
                scanFn(chunk.values[a], chunk.values.data() + a + 1, end - a - 1, _threshold, matches.data());
            for (size_t i = 0; i < found; ++i) {
                const quint32 b = a + 1 + matches[i];
                report(chunk.values[a], chunk.positions[a], chunk.values[b], chunk.positions[b]);
            }
        }
        candidateValues.clear();
        candidatePositions.clear();
        for (quint32 mask : chunk.neighbours) {
            const quint32 w = v ^ mask;
            // Masks are non-zero, so w differs from v; each pair of buckets is visited only from
            // its smaller key, which may lie in another task.
            if (w < v)
                continue;
            candidateValues.insert(candidateValues.end(), chunk.values.begin() + offsets[w],
                                   chunk.values.begin() + offsets[w + 1]);
            candidatePositions.insert(candidatePositions.end(), chunk.positions.begin() + offsets[w],
                                      chunk.positions.begin() + offsets[w + 1]);
        }
        if (candidateValues.empty())
            continue;
        if (matches.size() < candidateValues.size())
            matches.resize(candidateValues.size());
        // Every value of the bucket is scanned against the gathered run, and the kernel's indices
        // point into that run.
        for (quint32 a = begin; a < end; ++a) {
            const size_t found =
                scanFn(chunk.values[a], candidateValues.data(), candidateValues.size(), _threshold, matches.data());
            for (size_t i = 0; i < found; ++i)
                report(chunk.values[a], chunk.positions[a], candidateValues[matches[i]],
                       candidatePositions[matches[i]]);
        }
    }
}

HammingPairSearch::PairList HammingPairSearch::merge(std::vector<PairList> parts)
{
    size_t total = 0;
    for (const PairList &part : parts)
        total += part.size();
    PairList all;
    all.reserve(total);
    for (PairList &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
        // Swapping with an empty list frees each part's memory as soon as it has been copied.
        PairList().swap(part);
    }
    // The sort is skipped when the concatenated parts are already in order.
    if (!std::is_sorted(all.begin(), all.end()))
        std::sort(all.begin(), all.end());
    return all;
}

HammingPairSearch::PairList HammingPairSearch::findPairs(std::span<const quint64> values, int threshold, int threads,
                                                         Strategy strategy)
{
    const HammingPairSearch search(values, threshold, strategy);
    const int tasks = search.taskCount();
    std::vector<PairList> parts(static_cast<size_t>(tasks));
    // There are never more workers than tasks, and always at least one; with no tasks, the calling
    // thread finds nothing to do.
    const int workers = std::clamp(threads, 1, std::max(1, tasks));
    std::vector<std::thread> pool;
    std::atomic<int> next{0};
    // Each worker claims the next unclaimed task from the atomic counter, and each task writes
    // only its own slot, so the parts need no lock.
    auto work = [&] {
        for (int task = next++; task < tasks; task = next++)
            parts[static_cast<size_t>(task)] = search.runTask(task);
    };
    for (int i = 1; i < workers; ++i)
        pool.emplace_back(work);
    // The calling thread works as the last worker, and joining waits for the others.
    work();
    for (std::thread &thread : pool)
        thread.join();
    return merge(std::move(parts));
}

// Compares every pair directly, without a kernel or threads, and returns the pairs in order of j
// and then k.
HammingPairSearch::PairList HammingPairSearch::bruteForce(std::span<const quint64> values, int threshold)
{
    PairList out;
    for (size_t j = 0; j < values.size(); ++j) {
        for (size_t k = j + 1; k < values.size(); ++k) {
            if (std::popcount(values[j] ^ values[k]) <= threshold)
                out.push_back(pack(static_cast<quint32>(j), static_cast<quint32>(k)));
        }
    }
    return out;
}

HammingPairSearch::PairList HammingPairSearch::equalTextPairs(std::span<const QString> texts)
{
    std::vector<std::pair<QString, quint32>> sorted;
    sorted.reserve(texts.size());
    // Lowercasing makes texts that differ only in case equal.
    for (size_t i = 0; i < texts.size(); ++i)
        sorted.emplace_back(texts[i].toLower(), static_cast<quint32>(i));
    std::sort(sorted.begin(), sorted.end());
    PairList out;
    appendEqualKeyPairs(sorted, out);
    // Pairs come out grouped by text, so they are sorted into order.
    std::sort(out.begin(), out.end());
    return out;
}

size_t HammingPairSearch::scan(quint64 x, const quint64 *ys, size_t n, int threshold, quint32 *out, Kernel kernel)
{
    if (threshold < 0)
        return 0;
    // No two values differ in more than 64 bits, so a larger threshold is lowered to 64 with the
    // same matches; out must have room for n indices.
    return scanFunction(kernel)(x, ys, n, std::min(threshold, 64), out);
}

bool HammingPairSearch::kernelAvailable(Kernel kernel)
{
    // Both always exist, because Automatic falls back to Generic.
    if (kernel == Kernel::Automatic || kernel == Kernel::Generic)
        return true;
    return HammingKernels::x86Available(kernel);
}

HammingPairSearch::Kernel HammingPairSearch::automaticKernel()
{
    // The widest kernel the processor supports is preferred.
    for (Kernel kernel : {Kernel::Avx512, Kernel::Avx2, Kernel::Popcnt}) {
        if (kernelAvailable(kernel))
            return kernel;
    }
    return Kernel::Generic;
}

const char *HammingPairSearch::kernelName(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Automatic:
        // Reports the kernel that Automatic would pick on this processor.
        return kernelName(automaticKernel());
    case Kernel::Generic:
        return "generic";
    case Kernel::Popcnt:
        return "popcnt";
    case Kernel::Avx2:
        return "avx2";
    case Kernel::Avx512:
        return "avx512";
    }
    return "";
}
