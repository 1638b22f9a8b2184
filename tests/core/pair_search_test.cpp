/*
 * Checks HammingPairSearch, which finds all index pairs of 64-bit values whose bit distance is at
 * most a threshold: 64 gives every pair, -1 gives none. Inputs come from three seeded generators:
 * uniform random values, clusters of near copies, and sets crowded around zero and all ones that
 * fill some buckets heavily. The tests check each available CPU kernel against the generic one,
 * each strategy against bruteForce at every threshold, the strategy picked for a large set,
 * results with more threads, edge cases, and case-insensitive pairing of equal texts.
 */
#include "similarity/hamming_pair_search.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Strategy = HammingPairSearch::Strategy;
using Kernel = HammingPairSearch::Kernel;

// A fixed seed makes every run see the same values.
std::vector<quint64> randomValues(size_t n, quint64 seed)
{
    std::mt19937_64 random(seed);
    std::vector<quint64> values(n);
    for (quint64 &v : values)
        v = random();
    return values;
}

// The same bit can be picked twice and cancel out, so the result lies at most count bits from
// value, never exactly count for certain.
quint64 flipBits(quint64 value, int count, std::mt19937_64 &random)
{
    for (int i = 0; i < count; ++i)
        value ^= quint64(1) << (random() % 64);
    return value;
}

// Groups of near-identical values, as photos of one scene give.
std::vector<quint64> clusteredValues(size_t n, quint64 seed)
{
    std::mt19937_64 random(seed);
    std::vector<quint64> values;
    while (values.size() < n) {
        const quint64 centre = random();
        // Groups have 1 to 12 members. Each member is at most 9 bits from its centre, so any two
        // members are within 18 bits.
        const size_t members = 1 + random() % 12;
        for (size_t i = 0; i < members && values.size() < n; ++i)
            values.push_back(flipBits(centre, static_cast<int>(random() % 10), random));
    }
    // Shuffling scatters group members so they are not next to each other in the input.
    std::shuffle(values.begin(), values.end(), random);
    return values;
}

// Many values sharing chunks (blank photos hash to 0 or all ones) beside
// random ones: buckets are lopsided.
std::vector<quint64> lopsidedValues(size_t n, quint64 seed)
{
    std::mt19937_64 random(seed);
    std::vector<quint64> values(n);
    for (quint64 &v : values) {
        const quint64 kind = random() % 10;
        // Kinds 0–2 (30%) lie within 5 bits of zero, kinds 3–4 (20%) lie within 19 bits of all
        // ones, and the rest are random.
        v = kind < 3 ? flipBits(0, static_cast<int>(random() % 6), random)
                     : (kind < 5 ? flipBits(~quint64(0), static_cast<int>(random() % 20), random) : random());
    }
    return values;
}

} // namespace

TEST(HammingPairSearch, EveryKernelFindsWhatTheGenericKernelFinds)
{
    std::mt19937_64 random(7);
    std::vector<quint32> expected(64);
    std::vector<quint32> actual(64);
    for (Kernel kernel : {Kernel::Popcnt, Kernel::Avx2, Kernel::Avx512}) {
        // Kernels the CPU cannot run are skipped; Generic is the reference.
        if (!HammingPairSearch::kernelAvailable(kernel))
            continue;
        for (size_t n = 0; n <= 40; ++n) {
            const quint64 x = random();
            std::vector<quint64> ys(n);
            // Up to 63 flips spread distances over the whole range, so each threshold has values
            // on both sides.
            for (quint64 &y : ys)
                y = flipBits(x, static_cast<int>(random() % 64), random);
            for (int t : {0, 1, 8, 31, 32, 63, 64}) {
                // scan writes matching indices into the buffer and returns how many it wrote. Only
                // that prefix is compared, and 64 slots are enough since n is at most 40.
                const size_t e = HammingPairSearch::scan(x, ys.data(), n, t, expected.data(), Kernel::Generic);
                const size_t a = HammingPairSearch::scan(x, ys.data(), n, t, actual.data(), kernel);
                ASSERT_EQ(std::vector<quint32>(actual.begin(), actual.begin() + a),
                          std::vector<quint32>(expected.begin(), expected.begin() + e))
                    << HammingPairSearch::kernelName(kernel) << " n=" << n << " t=" << t;
            }
        }
    }
}

TEST(HammingPairSearch, IndexedSearchEqualsBruteForceForEveryThreshold)
{
    struct Set
    {
        const char *name;
        std::vector<quint64> values;
    };
    const Set sets[] = {
        {"random", randomValues(400, 1)},
        {"clustered", clusteredValues(600, 2)},
        {"lopsided", lopsidedValues(400, 3)},
    };
    for (const Set &set : sets) {
        for (int t = 0; t <= 64; ++t) {
            // Every threshold from 0 to 64 runs for each set, with bruteForce as the reference.
            const auto expected = HammingPairSearch::bruteForce(set.values, t);
            ASSERT_EQ(HammingPairSearch::findPairs(set.values, t), expected) << set.name << " t=" << t;
            // The index itself, forced, up to where it can ever pay (beyond
            // about 28 bits no chunking beats comparing every pair).
            if (t <= 32) {
                ASSERT_EQ(HammingPairSearch::findPairs(set.values, t, 1, Strategy::MultiIndex), expected)
                    << set.name << " t=" << t << " indexed";
            }
        }
        // At threshold 0, EqualValues, forced here, must give the same pairs as bruteForce.
        ASSERT_EQ(HammingPairSearch::findPairs(set.values, 0, 1, Strategy::EqualValues),
                  HammingPairSearch::bruteForce(set.values, 0))
            << set.name;
    }
}

TEST(HammingPairSearch, LargeSetsAtUsualThresholdsAreIndexed)
{
    const std::vector<quint64> values = randomValues(50000, 4);
    for (int t : {1, 4, 8, 10}) {
        const HammingPairSearch search(values, t);
        // With 50000 values, thresholds 1 to 10 pick the index and split the work into more than
        // one task. 0 picks EqualValues and 40 picks BruteForce.
        EXPECT_EQ(search.strategy(), Strategy::MultiIndex) << t;
        EXPECT_GT(search.taskCount(), 1) << t;
    }
    EXPECT_EQ(HammingPairSearch(values, 0).strategy(), Strategy::EqualValues);
    EXPECT_EQ(HammingPairSearch(values, 40).strategy(), Strategy::BruteForce);
}

TEST(HammingPairSearch, ThreadsGiveTheSameSortedPairs)
{
    const std::vector<quint64> values = clusteredValues(20000, 5);
    // The third argument is the thread count. Two threads, and brute force with two threads, must
    // give the same sorted list as one thread.
    const auto single = HammingPairSearch::findPairs(values, 8, 1);
    EXPECT_FALSE(single.empty());
    EXPECT_TRUE(std::is_sorted(single.begin(), single.end()));
    EXPECT_EQ(HammingPairSearch::findPairs(values, 8, 2), single);
    EXPECT_EQ(HammingPairSearch::findPairs(values, 8, 2, Strategy::BruteForce), single);
}

TEST(HammingPairSearch, NegativeThresholdFindsNothingAndSixtyFourFindsEveryPair)
{
    const std::vector<quint64> values = randomValues(50, 6);
    EXPECT_TRUE(HammingPairSearch::findPairs(values, -1).empty());
    // At 64 every pair matches: 50 × 49 / 2 = 1225. An empty list and a single value give no
    // pairs.
    EXPECT_EQ(HammingPairSearch::findPairs(values, 64).size(), 50u * 49u / 2u);
    EXPECT_TRUE(HammingPairSearch::findPairs(std::vector<quint64>{}, 8).empty());
    EXPECT_TRUE(HammingPairSearch::findPairs(std::vector<quint64>{42}, 64).empty());
}

TEST(HammingPairSearch, EqualTextPairsIgnoreCaseAndKeepOrder)
{
    const std::vector<QString> texts = {"ABC", "x", "abc", "y", "Abc", "x"};
    // "ABC", "abc" and "Abc" at 0, 2 and 4 pair up as 0–2, 0–4 and 2–4, and the two "x" give 1–5.
    // The expected list is ordered by first index, then second.
    const HammingPairSearch::PairList expected = {HammingPairSearch::pack(0, 2), HammingPairSearch::pack(0, 4),
                                                  HammingPairSearch::pack(1, 5), HammingPairSearch::pack(2, 4)};
    EXPECT_EQ(HammingPairSearch::equalTextPairs(texts), expected);
}
