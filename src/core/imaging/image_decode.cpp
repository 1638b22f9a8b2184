#include "imaging/image_decode.h"

#include "imaging/jpeg_grey_source.h"
#include "imaging/qimage_grey_source.h"
#include "utils/app_error.h"

#include <QBuffer>
#include <QImageReader>

std::unique_ptr<GreySource> ImageDecode::openGrey(const QByteArray &bytes, Path path)
{
    if (bytes.isEmpty())
        throw AppError(QStringLiteral("The file is empty"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // No format and no file name: the reader picks its decoder by content.
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty() || !isPhotoFormat(format))
        throw AppError(QStringLiteral("No image decoder recognises the data"));
    // Refused on the declared size, before either path allocates anything.
    const QSize declared = reader.size();
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxPixels)
        throw AppError(QStringLiteral("The image is too large: %1 x %2 pixels")
                           .arg(QString::number(declared.width()), QString::number(declared.height())));
    if (format == "jpeg") {
        // Our own, quiet libjpeg pass comes first, so a truncated or corrupt
        // JPEG is refused on either path before Qt's reader (which would log
        // libjpeg's complaints) parses anything.
        if (path == Path::Fast) {
            if (std::unique_ptr<JpegGreySource> jpeg = JpegGreySource::open(bytes)) {
                jpeg->setTransformation(reader.transformation());
                return jpeg;
            }
        } else {
            JpegGreySource::validate(bytes);
        }
    }
    QImage image = reader.read();
    if (image.isNull())
        throw AppError(QStringLiteral("The image cannot be decoded: %1").arg(reader.errorString()));
    return std::make_unique<QImageGreySource>(std::move(image));
}

QImage ImageDecode::decodeUpright(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (!isPhotoFormat(reader.format()))
        return {};
    return reader.read();
}

bool ImageDecode::isPhotoFormat(const QByteArray &format)
{
    static const QByteArrayList raster{"jpeg", "png", "webp", "tiff", "heic", "heif", "avif", "gif", "bmp"};
    return raster.contains(format.toLower());
}
