#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// JPEG decoding for thumbnails and the photo dialog straight through
// libjpeg: the file's bytes are parsed once (header, EXIF orientation,
// completeness), the DCT is scaled down as far as the asked size allows and
// the rows land in the QImage without a conversion. A progressive file asked
// for at an eighth of its size skips its luma AC scans, which that scale
// does not show.
class JpegThumbnail
{
public:
    enum class Status {
        Decoded,
        Failed,
        // Not a colour space decoded here (CMYK, YCCK): use QImageReader.
        Unsupported,
    };

    struct Result
    {
        Status status = Status::Failed;
        QImage image;
        QString error;
    };

    // Whether the bytes start like a JPEG file.
    static bool looksLikeJpeg(const QByteArray &bytes);

    // edge > 0: an image covering an edge x edge square (shorter upright
    // side edge, aspect ratio kept, never enlarged); edge <= 0: the whole
    // image at full quality. EXIF orientation applied. Refuses, before
    // decoding, a file whose header cannot be read, that declares more than
    // maxPixels pixels, or that is truncated.
    static Result decode(const QByteArray &bytes, int edge, qint64 maxPixels);

    // The size, in the file's own orientation, whose shorter side is edge
    // (or the stored size when that is no larger). Covering a square does
    // not depend on how the picture is turned.
    static QSize coveringSize(QSize stored, int edge);

    // The smallest libjpeg scale n/8 (n in 1..8) whose output still covers
    // the edge; 8 for the full image.
    static int scaleEighths(QSize stored, int edge);

    // Whether the data runs to the end-of-image marker after the last
    // scan; a file cut short would otherwise decode with grey rows.
    static bool isComplete(const QByteArray &bytes);

    // A progressive file without the AC scans of its full-resolution
    // components (the luma, or all of a file without subsampling). Decoded
    // at 1/8 scale it gives the same pixels as the whole file: that scale
    // turns each of their blocks into one pixel from its DC coefficient.
    static QByteArray scansForAnEighth(const QByteArray &bytes);

    // A progressive file at an eighth of its size from its DC scans alone,
    // decoded here without libjpeg: every block becomes one pixel, as
    // libjpeg's 1/8 scale makes it, and a subsampled component's pixel is
    // repeated over the blocks it covers. Neither the AC scans nor a
    // coefficient buffer of the whole image are touched, which a 12-megapixel
    // file would make tens of megabytes to clear. rgb: three components that
    // are red, green and blue rather than YCbCr. A null image for a file it
    // does not take (not progressive Huffman, 8-bit, one or three components
    // with whole sampling ratios) or whose DC data do not decode cleanly:
    // the caller decodes that one with libjpeg. The caller bounds the
    // declared size first, as decode() does.
    static QImage eighthFromDcScans(const QByteArray &bytes, bool rgb);

    // The EXIF orientation (1..8) of an APP1 payload, or 0 when it holds
    // none.
    static int exifOrientation(const QByteArray &app1);

    // The upright image for an EXIF orientation.
    static QImage oriented(const QImage &image, int orientation);
};
