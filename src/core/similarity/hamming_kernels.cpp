#include "similarity/hamming_kernels.h"

#include <bit>

namespace HammingKernels {

size_t scanGeneric(quint64 x, const quint64 *ys, size_t n, int t, quint32 *out)
{
    size_t count = 0;
    for (size_t k = 0; k < n; ++k) {
        if (std::popcount(x ^ ys[k]) <= t)
            out[count++] = static_cast<quint32>(k);
    }
    return count;
}

#if !VISTALINE_X86_KERNELS
// Built without the x86-64 kernels (another processor, or on request): only
// the portable kernel exists.
ScanFn x86Scan(Kernel)
{
    return nullptr;
}

bool x86Available(Kernel)
{
    return false;
}
#endif

} // namespace HammingKernels
