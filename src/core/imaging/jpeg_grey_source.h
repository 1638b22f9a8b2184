#pragma once

#include "imaging/grey_source.h"

#include <QByteArray>
#include <QImageIOHandler>
#include <QSize>

#include <memory>

struct JpegCoefficients;

// Grey view of a JPEG that decodes only what the requested pixels need while
// giving exactly the pixels of Qt's full decode. The entropy-coded data is
// always read whole (there is no way around that, and it is how damage is
// noticed); what is saved is the rest of the work:
// - sequential files: libjpeg decodes the requested rows and skips the
//   others (no inverse DCT, upsampling or colour conversion for them);
// - progressive files, whose scans the decoder must gather into coefficients
//   anyway: only the 8x8 blocks under the requested pixels are transformed,
//   repeating libjpeg-turbo's default steps as Qt's reader runs them
//   (accurate integer IDCT, fancy upsampling, the YCbCr tables).
class JpegGreySource : public GreySource
{
public:
    ~JpegGreySource() override;

    // Reads the header (and, for progressive files, the coefficients).
    // Returns nullptr when the file is sound but left to Qt's own conversion
    // (CMYK and other four-channel data). Throws AppError when the data is
    // not a decodable JPEG, or when what the decoding holds exceeds its limit
    // (Qt's allocation limit where Qt's reader converts the pixels; the
    // coefficients of a progressive file otherwise); damage in a sequential
    // file's data shows when its pixels are decoded, and sampleGrid throws
    // AppError then.
    static std::unique_ptr<JpegGreySource> open(const QByteArray &bytes);
    // Reads all the data; throws AppError as open and sampleGrid would, and
    // for an image beyond Qt's allocation limit (Qt's reader decodes it next).
    static void validate(const QByteArray &bytes);

    // The EXIF orientation as the image reader reports it; the view turns
    // the stored pixels accordingly.
    void setTransformation(QImageIOHandler::Transformations transformation) { _transformation = transformation; }

    int width() const override;
    int height() const override;
    void sampleGrid(std::span<const int> cols, std::span<const int> rows, std::span<quint8> out) override;

private:
    JpegGreySource(std::unique_ptr<JpegCoefficients> data, QByteArray bytes, QSize storedSize);
    quint8 _storedLuma(int x, int y);

    std::unique_ptr<JpegCoefficients> _data; // progressive: the coefficients
    QByteArray _bytes;                       // otherwise: the file, decoded per pass
    int _storedWidth = 0;
    int _storedHeight = 0;
    QImageIOHandler::Transformations _transformation = QImageIOHandler::TransformationNone;
};
