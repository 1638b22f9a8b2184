#include "imaging/perceptual_hash.h"

#include "utils/app_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr int kTaps = 4;

// Taps and weights of one axis: destination d samples the source at
// d * src / dst; taps at floor - 1 .. floor + 2, clamped to the edge.
struct Axis
{
    std::vector<int> taps;       // dst * kTaps
    std::vector<double> weights; // dst * kTaps
    std::vector<int> needed;     // ascending source positions with a non-zero weight
    std::vector<int> slot;       // per tap: index into needed, or -1 for a zero weight
};

Axis makeAxis(int src, int dst)
{
    Axis axis;
    axis.taps.resize(static_cast<size_t>(dst) * kTaps);
    axis.weights.resize(axis.taps.size());
    for (int d = 0; d < dst; ++d) {
        const double position = static_cast<double>(qint64(d) * src) / static_cast<double>(dst);
        const double base = std::floor(position);
        const double t = position - base;
        for (int k = 0; k < kTaps; ++k) {
            const size_t index = static_cast<size_t>(d) * kTaps + k;
            axis.taps[index] = std::clamp(static_cast<int>(base) - 1 + k, 0, src - 1);
            axis.weights[index] = PerceptualHash::catmullRom(t + 1.0 - k);
        }
    }
    for (size_t i = 0; i < axis.taps.size(); ++i) {
        if (axis.weights[i] != 0.0)
            axis.needed.push_back(axis.taps[i]);
    }
    std::sort(axis.needed.begin(), axis.needed.end());
    axis.needed.erase(std::unique(axis.needed.begin(), axis.needed.end()), axis.needed.end());
    axis.slot.resize(axis.taps.size(), -1);
    for (size_t i = 0; i < axis.taps.size(); ++i) {
        if (axis.weights[i] != 0.0) {
            axis.slot[i] = static_cast<int>(std::lower_bound(axis.needed.begin(), axis.needed.end(), axis.taps[i])
                                            - axis.needed.begin());
        }
    }
    return axis;
}

double median(std::array<double, 64> values)
{
    std::sort(values.begin(), values.end());
    return (values[31] + values[32]) / 2.0;
}

quint64 bitsWhere(const std::array<double, 64> &values, auto predicate)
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
    const std::vector<double> p = PerceptualHash::resize(image, 8, 8);
    std::array<double, 64> values{};
    double sum = 0.0;
    for (size_t i = 0; i < 64; ++i) {
        values[i] = p[i];
        sum += p[i];
    }
    const double mean = sum / 64.0;
    return bitsWhere(values, [mean](double v) { return v > mean; });
}

quint64 differenceHash(GreySource &image)
{
    const std::vector<double> p = PerceptualHash::resize(image, 9, 8);
    quint64 bits = 0;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (p[static_cast<size_t>(y * 9 + x)] < p[static_cast<size_t>(y * 9 + x + 1)])
                bits |= quint64(1) << (63 - (y * 8 + x));
        }
    }
    return bits;
}

quint64 dctHash(GreySource &image)
{
    constexpr int n = 32;
    const std::vector<double> p = PerceptualHash::resize(image, n, n);
    // cosines[u][x] = cos((2x + 1) u pi / 64)
    std::array<std::array<double, n>, 8> cosines{};
    for (int u = 0; u < 8; ++u) {
        for (int x = 0; x < n; ++x)
            cosines[u][x] = std::cos(static_cast<double>((2 * x + 1) * u) * std::numbers::pi / 64.0);
    }
    // rowSums[y][u] = sum over x of p(x, y) cos((2x + 1) u pi / 64)
    std::array<std::array<double, 8>, n> rowSums{};
    for (int y = 0; y < n; ++y) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int x = 0; x < n; ++x)
                sum += p[static_cast<size_t>(y * n + x)] * cosines[u][x];
            rowSums[y][u] = sum;
        }
    }
    std::array<double, 64> coefficients{};
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int y = 0; y < n; ++y)
                sum += rowSums[y][u] * cosines[v][y];
            const double cu = u == 0 ? 1.0 / std::numbers::sqrt2 : 1.0;
            const double cv = v == 0 ? 1.0 / std::numbers::sqrt2 : 1.0;
            coefficients[static_cast<size_t>(v * 8 + u)] = cu * cv / 4.0 * sum;
        }
    }
    const double m = median(coefficients);
    return bitsWhere(coefficients, [m](double c) { return c > m; });
}

// One Haar pass over a line of `length` values spaced `stride` apart.
void haarPass(double *line, int length, int stride)
{
    std::array<double, 32> out{};
    const int half = length / 2;
    for (int i = 0; i < half; ++i) {
        const double a = line[(2 * i) * stride];
        const double b = line[(2 * i + 1) * stride];
        out[static_cast<size_t>(i)] = (a + b) / 2.0;
        out[static_cast<size_t>(half + i)] = (a - b) / 2.0;
    }
    for (int i = 0; i < length; ++i)
        line[i * stride] = out[static_cast<size_t>(i)];
}

quint64 waveletHash(GreySource &image)
{
    constexpr int n = 32;
    std::vector<double> p = PerceptualHash::resize(image, n, n);
    for (int size = n; size > 8; size /= 2) {
        for (int y = 0; y < size; ++y)
            haarPass(p.data() + y * n, size, 1);
        for (int x = 0; x < size; ++x)
            haarPass(p.data() + x, size, n);
    }
    std::array<double, 64> low{};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            low[static_cast<size_t>(y * 8 + x)] = p[static_cast<size_t>(y * n + x)];
    }
    const double m = median(low);
    return bitsWhere(low, [m](double v) { return v >= m; });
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

double PerceptualHash::catmullRom(double d)
{
    const double x = std::fabs(d);
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

std::vector<double> PerceptualHash::resize(GreySource &image, int w, int h)
{
    const int srcW = image.width();
    const int srcH = image.height();
    if (srcW <= 0 || srcH <= 0)
        throw AppError(QStringLiteral("The image is empty"));
    const Axis xs = makeAxis(srcW, w);
    const Axis ys = makeAxis(srcH, h);
    std::vector<quint8> grid(xs.needed.size() * ys.needed.size());
    image.sampleGrid(xs.needed, ys.needed, grid);

    // Horizontal pass for every source row that is needed, then the
    // vertical pass. A tap of weight zero adds exactly nothing, so it is
    // left out of the sum and its pixel is never decoded.
    const size_t gridCols = xs.needed.size();
    std::vector<double> horizontal(ys.needed.size() * static_cast<size_t>(w));
    for (size_t r = 0; r < ys.needed.size(); ++r) {
        const quint8 *row = grid.data() + r * gridCols;
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int k = 0; k < kTaps; ++k) {
                const size_t tap = static_cast<size_t>(x) * kTaps + k;
                if (xs.slot[tap] >= 0)
                    sum += xs.weights[tap] * row[xs.slot[tap]];
            }
            horizontal[r * static_cast<size_t>(w) + x] = sum;
        }
    }
    std::vector<double> result(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double sum = 0.0;
            for (int k = 0; k < kTaps; ++k) {
                const size_t tap = static_cast<size_t>(y) * kTaps + k;
                if (ys.slot[tap] >= 0)
                    sum += ys.weights[tap] * horizontal[static_cast<size_t>(ys.slot[tap]) * w + x];
            }
            result[static_cast<size_t>(y) * w + x] = sum;
        }
    }
    return result;
}
