#pragma once

#include "imaging/grey_source.h"

#include <QString>

#include <optional>
#include <vector>

// The four 64-bit perceptual hashes. Each resizes the grey image with
// Catmull-Rom bicubic interpolation, destination pixel (x, y) taking the
// source value at (x * W / w, y * H / h), the four taps on each axis clamped
// to the nearest edge pixel, reals in double precision; bits are taken in
// row order, the first bit being the most significant.
class PerceptualHash
{
public:
    enum class Method { Average, Difference, Dct, Wavelet };

    static quint64 compute(Method method, GreySource &image);
    // 16 lowercase hexadecimal digits.
    static QString toHex(quint64 bits);

    // The w x h values of the resized image, row by row. Only the source
    // pixels under a tap of non-zero weight are asked for.
    static std::vector<double> resize(GreySource &image, int w, int h);

    // The Catmull-Rom kernel at distance d.
    static double catmullRom(double d);
};
