#pragma once

#include <QtGlobal>

#include <span>

// An upright grey view of a decoded image (EXIF orientation already applied)
// that hands out the luma of the pixels a resampler asks for, so that a
// source may decode no more of the file than those pixels need.
class GreySource
{
public:
    virtual ~GreySource() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;

    // The luma of every pixel (cols[i], rows[j]) into out[j * cols.size() + i].
    // cols and rows are ascending, free of repeats and inside the image.
    // Throws AppError when the data turns out to be damaged.
    virtual void sampleGrid(std::span<const int> cols, std::span<const int> rows, std::span<quint8> out) = 0;

    // 0.299 R + 0.587 G + 0.114 B truncated to a whole number, computed
    // exactly (white stays 255, which double arithmetic would turn into 254).
    static constexpr quint8 luma(int r, int g, int b)
    {
        return static_cast<quint8>((299 * r + 587 * g + 114 * b) / 1000);
    }
};
