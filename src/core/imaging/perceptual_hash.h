#pragma once

#include "imaging/grey_source.h"

#include <QString>

#include <vector>

// The four 64-bit perceptual hashes. Each first turns the grey image into a
// small 8-bit image: Catmull-Rom bicubic interpolation, destination pixel
// (x, y) taking the source value at (x * W / w, y * H / h), the four taps on
// each axis clamped to the nearest edge pixel; every interpolated value is
// then clamped to 0-255 and truncated to a whole number, as the grey
// conversion does. The interpolation is computed exactly (the weights are
// rationals), so no pixel, and hence no bit, depends on rounding: a flat
// area stays exactly flat. All later steps work on those whole numbers, and
// where a hash compares values that are mathematically equal (a flat image,
// a symmetric one) the comparison is decided exactly too. Bits are taken in
// row order, the first bit being the most significant.
class PerceptualHash
{
public:
    enum class Method { Average, Difference, Dct, Wavelet };

    // Raised whenever a change to the arithmetic can change a hash bit;
    // stored fingerprints of another version are never reused.
    static constexpr int kArithmeticVersion = 2;

    // The largest width and height resize accepts.
    static constexpr int kMaxResizeSide = 256;

    static quint64 compute(Method method, GreySource &image);
    // 16 lowercase hexadecimal digits.
    static QString toHex(quint64 bits);

    // The w x h pixels of the resized 8-bit image, row by row; w and h from
    // 1 to kMaxResizeSide (AppError otherwise, and for an empty image). Only
    // the source pixels under a tap of non-zero weight are asked for.
    static std::vector<quint8> resize(GreySource &image, int w, int h);
};
