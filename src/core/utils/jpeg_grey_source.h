#pragma once

#include "utils/grey_source.h"

#include <QByteArray>
#include <QImageIOHandler>

#include <memory>

struct JpegCoefficients;

// Grey view of a JPEG computed from its DCT coefficients. The entropy-coded
// data is read whole (there is no way around that), but only the 8x8 blocks
// under the requested pixels go through the inverse DCT, chroma upsampling
// and colour conversion. Those steps repeat libjpeg-turbo's default decoder
// as Qt's JPEG reader runs it (accurate integer IDCT, fancy upsampling, the
// YCbCr tables), so every pixel equals the one of the full decode.
class JpegGreySource : public GreySource
{
public:
    ~JpegGreySource() override;

    // Reads the coefficients of a JPEG file. Returns nullptr when the file is
    // sound but of a kind this class does not cover (CMYK or RGB data,
    // unusual sampling, 12-bit samples, an incompletely refined progressive
    // image that the decoder would smooth): decode it whole instead. Throws
    // AppError when the data is truncated or corrupt, or the image exceeds
    // the image reader's allocation limit.
    static std::unique_ptr<JpegGreySource> open(const QByteArray &bytes);

    // The EXIF orientation as the image reader reports it; the view turns
    // the stored pixels accordingly.
    void setTransformation(QImageIOHandler::Transformations transformation) { _transformation = transformation; }

    int width() const override;
    int height() const override;
    void sampleGrid(std::span<const int> cols, std::span<const int> rows, std::span<quint8> out) override;

private:
    explicit JpegGreySource(std::unique_ptr<JpegCoefficients> data);
    quint8 _storedLuma(int x, int y);

    std::unique_ptr<JpegCoefficients> _data;
    QImageIOHandler::Transformations _transformation = QImageIOHandler::TransformationNone;
};
