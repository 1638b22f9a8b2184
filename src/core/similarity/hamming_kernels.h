#pragma once

#include <QtGlobal>

#include <cstddef>

// The comparison kernels behind HammingPairSearch::scan: the portable one,
// always built, and the x86-64 ones (hamming_kernels_x86.cpp), built only
// where VISTALINE_X86_KERNELS is 1.
// The population-count kernels a pair search can use; Automatic is the widest
// the processor has.
enum class HammingKernel { Automatic, Generic, Popcnt, Avx2, Avx512 };

namespace HammingKernels {

using Kernel = HammingKernel;
using ScanFn = size_t (*)(quint64 x, const quint64 *ys, size_t n, int threshold, quint32 *out);

size_t scanGeneric(quint64 x, const quint64 *ys, size_t n, int t, quint32 *out);

// The x86-64 kernel for Popcnt, Avx2 or Avx512; null for any other kernel or
// in a build without them.
ScanFn x86Scan(Kernel kernel);
// Whether the processor runs that kernel; false in a build without them.
bool x86Available(Kernel kernel);

} // namespace HammingKernels
