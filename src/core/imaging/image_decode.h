#pragma once

#include "imaging/grey_source.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <memory>

// Decoding of photo files for fingerprints: the decoder is found from the
// bytes (never from a file name), the first frame is taken and the EXIF
// orientation is applied.
class ImageDecode
{
public:
    enum class Path {
        // JPEGs are read from their DCT coefficients where that gives the
        // same pixels as the full decode; everything else is decoded whole.
        Fast,
        // Always Qt's full decode (the definition the fast path must match).
        Reference,
    };

    // Throws AppError for empty, unrecognised (or not a photo format),
    // truncated, corrupt or undecodable data and for images whose declared
    // size exceeds kMaxPixels;
    // for a sequential JPEG damage may only show when the returned source
    // decodes its pixels (sampleGrid throws AppError then).
    static std::unique_ptr<GreySource> openGrey(const QByteArray &bytes, Path path = Path::Fast);

    // The whole upright image as Qt's reader decodes it; a null image when
    // the data cannot be decoded or is not a photo format.
    static QImage decodeUpright(const QByteArray &bytes);

    // Photo files are raster images. Vector and document formats are refused
    // even where Qt has a reader: an SVG, for one, follows references to
    // local files and can block on a pipe it names.
    static bool isPhotoFormat(const QByteArray &format);

    // The photo format that the first bytes of a file announce by their
    // signature ("jpeg", "png", "webp", "tiff", "heif", "avif", "gif",
    // "bmp"); empty when they announce none of them. An error page, a text
    // or an SVG never passes, whatever the server called it.
    static QByteArray photoSignature(QByteArrayView head);
    // Throws AppError, with the reason, unless `head` (the first bytes of a
    // file) begins a photo of a format read here whose declared size, where
    // the head shows it, is within kMaxPixels.
    static void checkPhotoHead(const QByteArray &head);
    // Enough of a file's start for checkPhotoHead in every format read here,
    // also behind a JPEG's largest Exif segment.
    static constexpr qsizetype kHeadBytes = 256 * 1024;

    // Declared sizes beyond this many pixels are refused before decoding.
    static constexpr qint64 kMaxPixels = 100'000'000;
};
