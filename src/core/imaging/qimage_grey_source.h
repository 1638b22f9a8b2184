#pragma once

#include "imaging/grey_source.h"

#include <QImage>

// Grey view of an image that is already decoded whole.
class QImageGreySource : public GreySource
{
public:
    // image: upright. Formats other than 32-bit RGB and 8-bit grey are turned
    // into 8-bit direct colour first (palettes expanded, alpha ignored).
    explicit QImageGreySource(QImage image);

    int width() const override { return _image.width(); }
    int height() const override { return _image.height(); }
    void sampleGrid(std::span<const int> cols, std::span<const int> rows, std::span<quint8> out) override;

private:
    QImage _image;
};
