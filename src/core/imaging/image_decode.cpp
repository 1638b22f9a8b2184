/*
 * Recognises photo files by their leading bytes and opens them for fingerprinting. photoSignature
 * checks magic numbers and falls back to isoImageFormat for ftyp brands; checkPhotoHead combines
 * it with the size Qt reads from the head to refuse a file early. openGrey lets Qt's reader choose
 * a decoder by content, refuses non-photo formats and oversized images, then hands a JPEG to
 * JpegGreySource or validates it before Qt decodes; other formats become a QImageGreySource.
 */
#include "imaging/image_decode.h"

#include "base/app_error.h"
#include "imaging/jpeg_grey_source.h"
#include "imaging/qimage_grey_source.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace {

// The brands of an ISO base media file (its ftyp box) that name a HEIF or
// AVIF image.
QByteArray isoImageFormat(QByteArrayView head)
{
    // Needs "ftyp" at bytes 4..7 plus the major brand and minor version, so at least 16 bytes.
    if (head.size() < 16 || head.sliced(4, 4) != "ftyp")
        return {};
    // The box size is a big-endian 32-bit value in the first four bytes.
    const quint32 boxSize = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
                            | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
    // A box below 16 bytes cannot hold the brands; sizes 0 and 1 are refused here too.
    if (boxSize < 16)
        return {};
    // Compatible brands are read only within both the box and the bytes present: a 24-byte box in
    // a 256-byte head gives end 24, so the loop checks brands at 16 and 20.
    const qsizetype end = std::min<qsizetype>(head.size(), boxSize);
    const auto formatOf = [](QByteArrayView brand) -> QByteArray {
        static const QByteArrayList heif{"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
        if (brand == "avif" || brand == "avis")
            return "avif";
        // Every HEIF brand maps to "heif", which isPhotoFormat accepts.
        return heif.contains(brand.toByteArray()) ? QByteArray("heif") : QByteArray();
    };
    // The major brand, then the compatible ones (after the minor version).
    if (QByteArray format = formatOf(head.sliced(8, 4)); !format.isEmpty())
        return format;
    for (qsizetype pos = 16; pos + 4 <= end; pos += 4) {
        if (QByteArray format = formatOf(head.sliced(pos, 4)); !format.isEmpty())
            return format;
    }
    return {};
}

} // namespace

QByteArray ImageDecode::photoSignature(QByteArrayView head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return "jpeg";
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP")
        return "webp";
    // Explicit lengths, because a view built from a literal stops at its first NUL byte.
    if (head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4)))
        return "tiff";
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return "gif";
    // "BM", then a file size and two reserved words of zero.
    if (head.size() >= 14 && head.startsWith("BM") && head.sliced(6, 4) == QByteArrayView("\0\0\0\0", 4))
        return "bmp";
    return isoImageFormat(head);
}

void ImageDecode::checkPhotoHead(const QByteArray &head)
{
    if (head.isEmpty())
        throw AppError(QStringLiteral("The file is empty"));
    if (photoSignature(head).isEmpty())
        throw AppError(QStringLiteral("The content is not an image (none of JPEG, PNG, WebP, TIFF, HEIF, AVIF, GIF "
                                      "or BMP)"));
    // The reader sees only the head; when it cannot tell the size, `declared` is invalid and the
    // check passes.
    QBuffer buffer;
    buffer.setData(head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    // The product is taken in 64 bits to avoid int overflow: 20000 x 6000 = 120,000,000 exceeds
    // kMaxPixels and is refused.
    if (declared.isValid() && qint64(declared.width()) * declared.height() > kMaxPixels)
        throw AppError(QStringLiteral("The image is too large: %1 x %2 pixels")
                           .arg(QString::number(declared.width()), QString::number(declared.height())));
}

std::unique_ptr<GreySource> ImageDecode::openGrey(const QByteArray &bytes, Path path)
{
    if (bytes.isEmpty())
        throw AppError(QStringLiteral("The file is empty"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // No format and no file name: the reader picks its decoder by content.
    QImageReader reader(&buffer);
    // Applies the EXIF orientation to read(); the same transformation is passed to a
    // JpegGreySource.
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    // An empty format means no handler recognised the content.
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
            // A null source falls through to Qt's full decode below.
            if (std::unique_ptr<JpegGreySource> jpeg = JpegGreySource::open(bytes)) {
                jpeg->setTransformation(reader.transformation());
                return jpeg;
            }
        } else {
            // Throws on damage, so the reference path refuses the same files before Qt parses
            // them.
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
    // Empty or unrecognised data has an empty format, which the list rejects, giving a null image.
    if (!isPhotoFormat(reader.format()))
        return {};
    return reader.read();
}

bool ImageDecode::isPhotoFormat(const QByteArray &format)
{
    static const QByteArrayList raster{"jpeg", "png", "webp", "tiff", "heic", "heif", "avif", "gif", "bmp"};
    // Compared in lower case, so a reader that reports "JPEG" still matches.
    return raster.contains(format.toLower());
}
