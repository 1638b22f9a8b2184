/*
 * Provides three x86-64 versions of the Hamming scan. Each one writes, in ascending order, the
 * index of every value in ys that differs from x in at most t bits, and returns how many it wrote.
 * x86Scan maps a kernel to its function, and x86Available tells whether the processor has the
 * instructions that function was compiled for, so a caller checks availability before calling.
 * Each kernel handles full blocks of values with its wide instructions and the remainder
 * separately.
 */
#include "similarity/hamming_kernels.h"

#include <immintrin.h>

// The x86-64 kernels, compiled with their instruction sets enabled per
// function so that the rest of the program runs on any x86-64 processor; which
// one runs is decided at run time from the processor's features.
namespace HammingKernels {

namespace {

__attribute__((target("popcnt"))) size_t scanPopcnt(quint64 x, const quint64 *ys, size_t n, int t, quint32 *out)
{
    size_t count = 0;
    size_t k = 0;
    // Four values per pass; the four distances are tested together with a non-short-circuit |, so
    // the common case with no match takes one branch.
    for (; k + 4 <= n; k += 4) {
        const int d0 = __builtin_popcountll(x ^ ys[k]);
        const int d1 = __builtin_popcountll(x ^ ys[k + 1]);
        const int d2 = __builtin_popcountll(x ^ ys[k + 2]);
        const int d3 = __builtin_popcountll(x ^ ys[k + 3]);
        if ((d0 <= t) | (d1 <= t) | (d2 <= t) | (d3 <= t)) {
            if (d0 <= t)
                out[count++] = static_cast<quint32>(k);
            if (d1 <= t)
                out[count++] = static_cast<quint32>(k + 1);
            if (d2 <= t)
                out[count++] = static_cast<quint32>(k + 2);
            if (d3 <= t)
                out[count++] = static_cast<quint32>(k + 3);
        }
    }
    // The last n mod 4 values, one at a time.
    for (; k < n; ++k) {
        if (__builtin_popcountll(x ^ ys[k]) <= t)
            out[count++] = static_cast<quint32>(k);
    }
    return count;
}

// Population counts by nibble table lookups, summed per 64-bit lane.
__attribute__((target("avx2,popcnt"))) size_t scanAvx2(quint64 x, const quint64 *ys, size_t n, int t, quint32 *out)
{
    // The byte shuffle looks up only within each 128-bit half, so the 16-entry table is given once
    // per half.
    const __m256i lookup = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                            2, 2, 3, 2, 3, 3, 4);
    const __m256i lowNibbles = _mm256_set1_epi8(0x0f);
    const __m256i vx = _mm256_set1_epi64x(static_cast<long long>(x));
    const __m256i vt = _mm256_set1_epi64x(t);
    const __m256i zero = _mm256_setzero_si256();
    size_t count = 0;
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        // An unaligned load of four values, so ys need not be 32-byte aligned.
        const __m256i v = _mm256_xor_si256(vx, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ys + k)));
        const __m256i lo = _mm256_and_si256(v, lowNibbles);
        // The 16-bit shift moves bits across byte boundaries; the mask keeps only each byte's own
        // upper nibble.
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), lowNibbles);
        const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(lookup, lo), _mm256_shuffle_epi8(lookup, hi));
        // Summing absolute differences against zero adds the eight byte counts of each 64-bit
        // lane, which gives each lane's population count.
        const __m256i sums = _mm256_sad_epu8(bytes, zero);
        // The comparison sets the lanes whose count exceeds t, and movemask takes one sign bit per
        // lane; inverting within the low four bits leaves the matching lanes, so counts 3, 9, 2, 7
        // with t 4 give 0b0101.
        unsigned match =
            ~static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(sums, vt)))) & 0xFu;
        // Each lowest set bit is one match, emitted lowest lane first; clearing it moves on to the
        // next.
        while (match) {
            out[count++] = static_cast<quint32>(k + static_cast<size_t>(__builtin_ctz(match)));
            match &= match - 1;
        }
    }
    for (; k < n; ++k) {
        if (__builtin_popcountll(x ^ ys[k]) <= t)
            out[count++] = static_cast<quint32>(k);
    }
    return count;
}

__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) size_t scanAvx512(quint64 x, const quint64 *ys, size_t n,
                                                                            int t, quint32 *out)
{
    const __m512i vx = _mm512_set1_epi64(static_cast<long long>(x));
    const __m512i vt = _mm512_set1_epi64(t);
    size_t count = 0;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        // One instruction counts the bits of all eight 64-bit lanes.
        const __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(vx, _mm512_loadu_si512(ys + k)));
        // An unsigned compare: bit i is set when lane i is within t.
        unsigned match = _mm512_cmple_epu64_mask(d, vt);
        while (match) {
            out[count++] = static_cast<quint32>(k + static_cast<size_t>(__builtin_ctz(match)));
            match &= match - 1;
        }
    }
    if (k < n) {
        // Between 1 and 7 values remain; for example, 3 gives the mask 0b111.
        const __mmask8 tail = static_cast<__mmask8>((1u << (n - k)) - 1);
        // The masked load reads only those lanes and zeroes the rest, without touching memory past
        // the end.
        const __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(vx, _mm512_maskz_loadu_epi64(tail, ys + k)));
        // Masking the compare as well keeps the zeroed lanes, whose distance is x's own bit count,
        // from being reported.
        unsigned match = _mm512_mask_cmple_epu64_mask(tail, d, vt);
        while (match) {
            out[count++] = static_cast<quint32>(k + static_cast<size_t>(__builtin_ctz(match)));
            match &= match - 1;
        }
    }
    return count;
}

} // namespace

ScanFn x86Scan(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Popcnt:
        return scanPopcnt;
    case Kernel::Avx2:
        return scanAvx2;
    case Kernel::Avx512:
        return scanAvx512;
    default:
        return nullptr;
    }
}

bool x86Available(Kernel kernel)
{
    // The processor's features are read once by the runtime before main.
    switch (kernel) {
    case Kernel::Popcnt:
        return __builtin_cpu_supports("popcnt");
    case Kernel::Avx2:
        // The AVX2 kernel is compiled with popcnt too and its tail loop uses it, so both features
        // are required.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case Kernel::Avx512:
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    default:
        return false;
    }
}

} // namespace HammingKernels
