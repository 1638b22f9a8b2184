#include "imaging/perceptual_hash.h"

#include "base/app_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {

constexpr int kTaps = 4;

// The Catmull-Rom kernel at distance X / D (X >= 0), times 2 D^3. Its cubics
// have halves as coefficients, so this is a whole number.
constexpr qint64 scaledKernel(qint64 X, qint64 D)
{
    if (X < D)
        return (3 * X - 5 * D) * X * X + 2 * D * D * D;
    if (X < 2 * D)
        return ((5 * D - X) * X - 8 * D * D) * X + 4 * D * D * D;
    return 0;
}

// Taps and weights of one axis. Destination d samples the source at
// d * src / dst = base + n / dst; taps at base - 1 .. base + 2, clamped to
// the edge, each weight the kernel at the tap's distance times `scale`.
struct Axis
{
    qint64 scale = 0;            // 2 dst^3: the weights of one destination add up to it
    std::vector<int> taps;       // dst * kTaps
    std::vector<qint64> weights; // dst * kTaps
    std::vector<int> needed;     // ascending source positions with a non-zero weight
    std::vector<int> slot;       // per tap: index into needed, or -1 for a zero weight
};

Axis makeAxis(int src, int dst)
{
    Axis axis;
    const qint64 D = dst;
    axis.scale = 2 * D * D * D;
    axis.taps.resize(static_cast<size_t>(dst) * kTaps);
    axis.weights.resize(axis.taps.size());
    for (int d = 0; d < dst; ++d) {
        const qint64 position = qint64(d) * src;
        const qint64 base = position / D;
        const qint64 n = position % D;
        for (int k = 0; k < kTaps; ++k) {
            // Tap k lies |n / D + 1 - k| from the sampling position.
            const qint64 distance = std::abs(n + (1 - k) * D);
            const size_t index = static_cast<size_t>(d) * kTaps + k;
            axis.taps[index] = static_cast<int>(std::clamp<qint64>(base - 1 + k, 0, src - 1));
            axis.weights[index] = scaledKernel(distance, D);
        }
    }
    for (size_t i = 0; i < axis.taps.size(); ++i) {
        if (axis.weights[i] != 0)
            axis.needed.push_back(axis.taps[i]);
    }
    std::sort(axis.needed.begin(), axis.needed.end());
    axis.needed.erase(std::unique(axis.needed.begin(), axis.needed.end()), axis.needed.end());
    axis.slot.resize(axis.taps.size(), -1);
    for (size_t i = 0; i < axis.taps.size(); ++i) {
        if (axis.weights[i] != 0) {
            axis.slot[i] = static_cast<int>(std::lower_bound(axis.needed.begin(), axis.needed.end(), axis.taps[i])
                                            - axis.needed.begin());
        }
    }
    return axis;
}

template<typename T>
quint64 bitsWhere(const std::array<T, 64> &values, auto predicate)
{
    quint64 bits = 0;
    for (int i = 0; i < 64; ++i) {
        if (predicate(values[static_cast<size_t>(i)]))
            bits |= quint64(1) << (63 - i);
    }
    return bits;
}

quint64 averageHash(GreySource &image)
{
    const std::vector<quint8> p = PerceptualHash::resize(image, 8, 8);
    std::array<int, 64> values{};
    std::copy(p.begin(), p.end(), values.begin());
    const int sum = std::accumulate(values.begin(), values.end(), 0);
    // value > sum / 64
    return bitsWhere(values, [sum](int v) { return 64 * v > sum; });
}

quint64 differenceHash(GreySource &image)
{
    const std::vector<quint8> p = PerceptualHash::resize(image, 9, 8);
    quint64 bits = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (p[static_cast<size_t>(y * 9 + x)] < p[static_cast<size_t>(y * 9 + x + 1)])
                bits |= quint64(1) << (63 - (y * 8 + x));
        }
    }
    return bits;
}

// The DCT coefficients are sums of whole numbers times cosines of multiples
// of pi / 64. Every such cosine is +-cos(k pi / 64) for one k from 0 to 31 (or
// zero), and these 32 cosines are linearly independent over the rationals.
// So a coefficient is held exactly as its 32 whole-number components, and two
// coefficients are equal, or one is zero, exactly when their components are:
// a flat or symmetric image gives exact ties, not rounding noise.
using CosineSum = std::array<qint64, 32>;

constexpr int kDctSize = 32;
constexpr int kKept = 8;
// The largest |a + b| of two angles (2x + 1) u, x < kDctSize, u < kKept.
constexpr int kMaxAngle = 2 * (2 * kDctSize - 1) * (kKept - 1);

// cos(m pi / 64) = sign * cos(k pi / 64), k from 0 to 31; sign 0 when it is 0.
struct FoldedCosine
{
    int k = 0;
    int sign = 0;
};

constexpr std::array<FoldedCosine, kMaxAngle + 1> makeFoldedCosines()
{
    std::array<FoldedCosine, kMaxAngle + 1> table{};
    for (int m = 0; m <= kMaxAngle; ++m) {
        int r = m % 128; // period 2 pi
        if (r > 64)
            r = 128 - r; // cos(2 pi - t) = cos t
        if (r == 32)
            table[static_cast<size_t>(m)] = {0, 0};
        else if (r > 32)
            table[static_cast<size_t>(m)] = {64 - r, -1}; // cos(pi - t) = -cos t
        else
            table[static_cast<size_t>(m)] = {r, 1};
    }
    return table;
}
constexpr std::array<FoldedCosine, kMaxAngle + 1> kFoldedCosines = makeFoldedCosines();

// sum += weight * cos(m pi / 64); cos is even.
void addCosine(CosineSum &sum, int m, qint64 weight)
{
    const FoldedCosine &f = kFoldedCosines[static_cast<size_t>(m < 0 ? -m : m)];
    sum[static_cast<size_t>(f.k)] += f.sign * weight;
}

double valueOf(const CosineSum &sum)
{
    static const std::array<double, 32> cosines = [] {
        std::array<double, 32> c{};
        for (int k = 0; k < 32; ++k)
            c[static_cast<size_t>(k)] = std::cos(static_cast<double>(k) * std::numbers::pi / 64.0);
        return c;
    }();
    // All components zero gives exactly 0.
    double total = 0.0;
    for (size_t k = 0; k < sum.size(); ++k)
        total += static_cast<double>(sum[k]) * cosines[k];
    return total;
}

// 16 C(u, v) of the 32 x 32 pixels p.
CosineSum dctCoefficient(const std::vector<quint8> &p, int u, int v)
{
    // 2 cos(a) cos(b) = cos(a + b) + cos(a - b), so with a = (2x + 1) u and
    // b = (2y + 1) v: twice = 2 * sum of p(x, y) cos(a pi / 64) cos(b pi / 64).
    CosineSum twice{};
    for (int y = 0; y < kDctSize; ++y) {
        const int b = (2 * y + 1) * v;
        for (int x = 0; x < kDctSize; ++x) {
            const qint64 value = p[static_cast<size_t>(y * kDctSize + x)];
            if (value == 0)
                continue;
            const int a = (2 * x + 1) * u;
            addCosine(twice, a + b, value);
            addCosine(twice, a - b, value);
        }
    }
    // C(u, v) = c(u) c(v) / 8 * twice, with c(0) = 1 / sqrt 2 = cos(16 pi / 64).
    if (u == 0 && v == 0)
        return twice;
    if (u != 0 && v != 0) {
        for (qint64 &component : twice)
            component *= 2;
        return twice;
    }
    // 16 C = 2 cos(16 pi / 64) twice, and
    // 2 cos(16 pi / 64) cos(k pi / 64) = cos((k + 16) pi / 64) + cos((k - 16) pi / 64).
    CosineSum sum{};
    for (int k = 0; k < 32; ++k) {
        addCosine(sum, k + 16, twice[static_cast<size_t>(k)]);
        addCosine(sum, k - 16, twice[static_cast<size_t>(k)]);
    }
    return sum;
}

quint64 dctHash(GreySource &image)
{
    const std::vector<quint8> p = PerceptualHash::resize(image, kDctSize, kDctSize);
    std::array<CosineSum, 64> coefficients{};
    std::array<double, 64> values{};
    for (int v = 0; v < kKept; ++v) {
        for (int u = 0; u < kKept; ++u) {
            const size_t i = static_cast<size_t>(v * kKept + u);
            coefficients[i] = dctCoefficient(p, u, v);
            values[i] = valueOf(coefficients[i]);
        }
    }
    // Equal coefficients have equal components, hence equal values here.
    std::array<size_t, 64> order{};
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&values](size_t a, size_t b) { return values[a] < values[b]; });
    CosineSum twiceMedian{};
    for (size_t k = 0; k < twiceMedian.size(); ++k)
        twiceMedian[k] = coefficients[order[31]][k] + coefficients[order[32]][k];
    // c > median, decided on 2c - (the two middle values): exactly 0 on a tie.
    return bitsWhere(coefficients, [&twiceMedian](const CosineSum &c) {
        CosineSum difference{};
        for (size_t k = 0; k < difference.size(); ++k)
            difference[k] = 2 * c[k] - twiceMedian[k];
        return valueOf(difference) > 0.0;
    });
}

// One Haar pass over a line of `length` values spaced `stride` apart, in
// whole numbers: sums, then differences, without the halving. The values
// are then twice the half-sums and half-differences.
void haarPass(int *line, int length, int stride)
{
    std::array<int, kDctSize> out{};
    const int half = length / 2;
    for (int i = 0; i < half; ++i) {
        const int a = line[(2 * i) * stride];
        const int b = line[(2 * i + 1) * stride];
        out[static_cast<size_t>(i)] = a + b;
        out[static_cast<size_t>(half + i)] = a - b;
    }
    for (int i = 0; i < length; ++i)
        line[i * stride] = out[static_cast<size_t>(i)];
}

quint64 waveletHash(GreySource &image)
{
    constexpr int n = kDctSize;
    const std::vector<quint8> pixels = PerceptualHash::resize(image, n, n);
    std::vector<int> p(pixels.begin(), pixels.end());
    // Two levels of a row and a column pass: the 8 x 8 block left is 16
    // times the block of half-sums.
    for (int size = n; size > 8; size /= 2) {
        for (int y = 0; y < size; ++y)
            haarPass(p.data() + y * n, size, 1);
        for (int x = 0; x < size; ++x)
            haarPass(p.data() + x, size, n);
    }
    std::array<int, 64> low{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            low[static_cast<size_t>(y * 8 + x)] = p[static_cast<size_t>(y * n + x)];
    }
    std::array<int, 64> sorted = low;
    std::sort(sorted.begin(), sorted.end());
    const int twiceMedian = sorted[31] + sorted[32];
    return bitsWhere(low, [twiceMedian](int v) { return 2 * v >= twiceMedian; });
}

} // namespace

quint64 PerceptualHash::compute(Method method, GreySource &image)
{
    switch (method) {
    case Method::Average:
        return averageHash(image);
    case Method::Difference:
        return differenceHash(image);
    case Method::Dct:
        return dctHash(image);
    case Method::Wavelet:
        return waveletHash(image);
    }
    return 0;
}

QString PerceptualHash::toHex(quint64 bits)
{
    return QStringLiteral("%1").arg(bits, 16, 16, QLatin1Char('0'));
}

std::vector<quint8> PerceptualHash::resize(GreySource &image, int w, int h)
{
    const int srcW = image.width();
    const int srcH = image.height();
    if (srcW <= 0 || srcH <= 0)
        throw AppError(QStringLiteral("The image is empty"));
    if (w < 1 || h < 1 || w > kMaxResizeSide || h > kMaxResizeSide)
        throw AppError(QStringLiteral("Cannot resize to %1 x %2 pixels").arg(w).arg(h));
    const Axis xs = makeAxis(srcW, w);
    const Axis ys = makeAxis(srcH, h);
    std::vector<quint8> grid(xs.needed.size() * ys.needed.size());
    image.sampleGrid(xs.needed, ys.needed, grid);

    // Horizontal pass for every source row that is needed, then the
    // vertical pass, in whole numbers scaled by xs.scale * ys.scale (below
    // 2^60 for sides up to kMaxResizeSide). A tap of weight zero is left out
    // of the sum and its pixel is never decoded.
    const size_t gridCols = xs.needed.size();
    std::vector<qint64> horizontal(ys.needed.size() * static_cast<size_t>(w));
    for (size_t r = 0; r < ys.needed.size(); ++r) {
        const quint8 *row = grid.data() + r * gridCols;
        for (int x = 0; x < w; ++x) {
            qint64 sum = 0;
            for (int k = 0; k < kTaps; ++k) {
                const size_t tap = static_cast<size_t>(x) * kTaps + k;
                if (xs.slot[tap] >= 0)
                    sum += xs.weights[tap] * row[xs.slot[tap]];
            }
            horizontal[r * static_cast<size_t>(w) + x] = sum;
        }
    }
    const qint64 scale = xs.scale * ys.scale;
    std::vector<quint8> result(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            qint64 sum = 0;
            for (int k = 0; k < kTaps; ++k) {
                const size_t tap = static_cast<size_t>(y) * kTaps + k;
                if (ys.slot[tap] >= 0)
                    sum += ys.weights[tap] * horizontal[static_cast<size_t>(ys.slot[tap]) * w + x];
            }
            // Clamped to 0-255, then truncated.
            const qint64 value = sum <= 0 ? 0 : (sum >= 255 * scale ? 255 : sum / scale);
            result[static_cast<size_t>(y) * w + x] = static_cast<quint8>(value);
        }
    }
    return result;
}
