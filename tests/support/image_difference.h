#pragma once

#include <QImage>

#include <algorithm>
#include <cstdlib>

// How far two images of the same size are apart, per RGB channel, and in
// the luma their RGB gives (which colour clipping aside stays the decoded
// luma whatever happened to the chroma).
struct ImageDifference
{
    int max = 0;
    double mean = 0.0;
    int lumaMax = 0; // of the luma the two pixels' RGB give
};

inline int lumaOf(QRgb p)
{
    return (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p) + 500) / 1000;
}

inline ImageDifference compareImages(const QImage &a, const QImage &b)
{
    ImageDifference d;
    qint64 sum = 0;
    qint64 count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            d.lumaMax = std::max(d.lumaMax, std::abs(lumaOf(p) - lumaOf(q)));
            for (const int diff :
                 {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) {
                d.max = std::max(d.max, diff);
                sum += diff;
                ++count;
            }
        }
    }
    d.mean = count ? double(sum) / double(count) : 0.0;
    return d;
}
