#include "imaging/jpeg_thumbnail.h"

#include <QTransform>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jpeglib.h>
}

namespace {

// The first marker at or after pos in entropy-coded data, where 0xFF is
// followed only by a stuffed 0x00, a restart marker or more 0xFF fill bytes;
// size when there is none.
qsizetype nextMarker(const uchar *data, qsizetype pos, qsizetype size)
{
    while (pos < size) {
        const auto *found = static_cast<const uchar *>(std::memchr(data + pos, 0xFF, static_cast<size_t>(size - pos)));
        if (!found)
            return size;
        const qsizetype at = found - data;
        if (at + 1 >= size)
            return size;
        const uchar next = data[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7) || next == 0xFF) {
            pos = at + 1 + (next == 0xFF ? 0 : 1);
            continue;
        }
        return at;
    }
    return size;
}

// Calls visit(marker, begin, end) for each segment after start-of-image, a
// scan's entropy-coded data counted in with its header, up to and including
// end-of-image. Returns whether end-of-image was reached: a JPEG cut short (an
// interrupted copy or download) still decodes, its missing rows grey, with no
// more than a warning, so the end is only known from the markers.
template<typename Visit>
bool walkSegments(const QByteArray &bytes, Visit visit)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype pos = 2; // past start-of-image
    while (pos + 1 < size) {
        if (data[pos] != 0xFF || data[pos + 1] == 0xFF) {
            // Stray bytes between segments or fill bytes: libjpeg skips them.
            ++pos;
            continue;
        }
        const uchar marker = data[pos + 1];
        if (marker == 0xD9) {
            visit(marker, pos, pos + 2);
            return true;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            visit(marker, pos, pos + 2);
            pos += 2;
            continue;
        }
        if (pos + 3 >= size)
            return false;
        qsizetype end = pos + 2 + ((qsizetype(data[pos + 2]) << 8) | data[pos + 3]);
        if (end > size)
            return false;
        if (marker == 0xDA)
            end = nextMarker(data, end, size);
        visit(marker, pos, end);
        pos = end;
    }
    return false;
}

struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

extern "C" void onThumbnailJpegError(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->pub.format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt or missing data) are not printed: the picture is shown
// as far as it decodes, as the image reader does.
extern "C" void onThumbnailJpegMessage(j_common_ptr, int) {}

// One libjpeg decompressor. Everything that can fail inside libjpeg happens
// in the member functions that set a long-jump target; no object with a
// destructor lives in their frames, so the jump back skips nothing.
struct Decompressor
{
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};

    Decompressor()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = onThumbnailJpegError;
        err.pub.emit_message = onThumbnailJpegMessage;
        jpeg_create_decompress(&cinfo);
    }
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }

    QString error() const { return QString::fromLocal8Bit(err.message); }

    bool readHeader(const QByteArray &bytes, bool keepExif)
    {
        if (setjmp(err.jump))
            return false;
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        if (keepExif)
            jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
    }

    // After readHeader: decodes at n/8 of the stored size. Below full size
    // the fast settings cost nothing that shows once the image is scaled
    // down further for a card.
    bool start(int eighths, J_COLOR_SPACE output)
    {
        if (setjmp(err.jump))
            return false;
        cinfo.scale_num = static_cast<unsigned int>(eighths);
        cinfo.scale_denom = 8;
        cinfo.out_color_space = output;
        if (eighths < 8) {
            cinfo.dct_method = JDCT_IFAST;
            cinfo.do_fancy_upsampling = FALSE;
            cinfo.do_block_smoothing = FALSE;
        }
        jpeg_start_decompress(&cinfo);
        return true;
    }

    // After start: every row straight into the image's memory.
    bool readRows(uchar *bits, qsizetype bytesPerLine)
    {
        if (setjmp(err.jump))
            return false;
        const JDIMENSION height = cinfo.output_height;
        auto *rows = static_cast<JSAMPROW *>(
            (*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, height * sizeof(JSAMPROW)));
        for (JDIMENSION y = 0; y < height; ++y)
            rows[y] = bits + qsizetype(y) * bytesPerLine;
        while (cinfo.output_scanline < height)
            jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline, height - cinfo.output_scanline);
        jpeg_finish_decompress(&cinfo);
        return true;
    }

    int orientation() const
    {
        for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
            if (marker->marker != JPEG_APP0 + 1)
                continue;
            const int found = JpegThumbnail::exifOrientation(
                QByteArray::fromRawData(reinterpret_cast<const char *>(marker->data), marker->data_length));
            if (found)
                return found;
        }
        return 1;
    }
};

JpegThumbnail::Result failure(const QString &message)
{
    return {JpegThumbnail::Status::Failed, QImage(), message};
}

} // namespace

bool JpegThumbnail::looksLikeJpeg(const QByteArray &bytes)
{
    return bytes.startsWith(QByteArrayView("\xFF\xD8", 2));
}

QSize JpegThumbnail::coveringSize(QSize stored, int edge)
{
    const int shorter = std::min(stored.width(), stored.height());
    if (edge <= 0 || shorter <= edge)
        return stored;
    auto scaled = [&](int side) { return static_cast<int>((qint64(side) * edge + shorter - 1) / shorter); };
    return {scaled(stored.width()), scaled(stored.height())};
}

int JpegThumbnail::scaleEighths(QSize stored, int edge)
{
    const qint64 shorter = std::min(stored.width(), stored.height());
    if (edge <= 0 || shorter <= edge)
        return 8;
    for (int n = 1; n < 8; ++n) {
        // libjpeg rounds the scaled size up.
        if ((shorter * n + 7) / 8 >= edge)
            return n;
    }
    return 8;
}

bool JpegThumbnail::isComplete(const QByteArray &bytes)
{
    return walkSegments(bytes, [](uchar, qsizetype, qsizetype) {});
}

QByteArray JpegThumbnail::scansForAnEighth(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    // Components at the frame's full sampling, by id: at an eighth each
    // block of theirs becomes one pixel, its DC coefficient. Subsampled ones
    // are decoded at a larger scale so that they need no upsampling, which
    // uses their AC coefficients too.
    bool fullResolution[256] = {};
    QByteArray out;
    out.reserve(bytes.size() / 4);
    out.append(bytes.constData(), 2);
    walkSegments(bytes, [&](uchar marker, qsizetype begin, qsizetype end) {
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && begin + 10 <= end) {
            // FF Cn, length, precision, height, width, component count, then
            // id, sampling factors and table per component.
            const int count = data[begin + 9];
            int maxH = 0;
            int maxV = 0;
            for (int i = 0; i < count && begin + 12 + 3 * i <= end; ++i) {
                maxH = std::max(maxH, data[begin + 11 + 3 * i] >> 4);
                maxV = std::max(maxV, data[begin + 11 + 3 * i] & 0x0F);
            }
            for (int i = 0; i < count && begin + 12 + 3 * i <= end; ++i) {
                const uchar sampling = data[begin + 11 + 3 * i];
                fullResolution[data[begin + 10 + 3 * i]] = (sampling >> 4) == maxH && (sampling & 0x0F) == maxV;
            }
        }
        if (marker == 0xDA && begin + 4 < end) {
            // FF DA, length, component count, an id and tables per
            // component, then the scan's first coefficient.
            const int count = data[begin + 4];
            const qsizetype first = begin + 5 + 2 * qsizetype(count);
            if (first < end && data[first] != 0) {
                bool needed = false;
                for (int i = 0; i < count; ++i)
                    needed = needed || !fullResolution[data[begin + 5 + 2 * i]];
                if (!needed)
                    return;
            }
        }
        out.append(bytes.constData() + begin, end - begin);
    });
    return out;
}

int JpegThumbnail::exifOrientation(const QByteArray &app1)
{
    if (!app1.startsWith(QByteArrayView("Exif\0\0", 6)) || app1.size() < 14)
        return 0;
    const auto *tiff = reinterpret_cast<const uchar *>(app1.constData()) + 6;
    const qsizetype size = app1.size() - 6;
    bool big;
    if (tiff[0] == 'M' && tiff[1] == 'M')
        big = true;
    else if (tiff[0] == 'I' && tiff[1] == 'I')
        big = false;
    else
        return 0;
    auto read = [&](qsizetype at, int bytes) -> quint32 {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value |= quint32(tiff[at + i]) << (8 * (big ? bytes - 1 - i : i));
        return value;
    };
    const qsizetype ifd = read(4, 4);
    if (ifd + 2 > size)
        return 0;
    const int entries = static_cast<int>(read(ifd, 2));
    for (int i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + qsizetype(i) * 12;
        if (entry + 12 > size)
            return 0;
        if (read(entry, 2) != 0x0112)
            continue;
        // A SHORT, stored left-justified in the value field.
        const quint32 value = read(entry + 2, 2) == 3 ? read(entry + 8, 2) : 0;
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
    }
    return 0;
}

QImage JpegThumbnail::oriented(const QImage &image, int orientation)
{
    auto turned = [&](int degrees) { return image.transformed(QTransform().rotate(degrees)); };
    switch (orientation) {
    case 2:
        return image.mirrored(true, false);
    case 3:
        return image.mirrored(true, true);
    case 4:
        return image.mirrored(false, true);
    case 5: // transpose: the top-left corner stays
        return turned(90).mirrored(true, false);
    case 6:
        return turned(90);
    case 7: // transverse: the top-left corner goes bottom-right
        return turned(90).mirrored(false, true);
    case 8:
        return turned(270);
    default:
        return image;
    }
}

JpegThumbnail::Result JpegThumbnail::decode(const QByteArray &bytes, int edge, qint64 maxPixels)
{
    Decompressor header;
    if (!header.readHeader(bytes, true))
        return failure(QStringLiteral("The image size cannot be read"));
    const QSize stored(static_cast<int>(header.cinfo.image_width), static_cast<int>(header.cinfo.image_height));
    if (stored.isEmpty())
        return failure(QStringLiteral("The image size cannot be read"));
    if (qint64(stored.width()) * stored.height() > maxPixels)
        return failure(
            QStringLiteral("The image is too large: %1 x %2 pixels").arg(stored.width()).arg(stored.height()));
    J_COLOR_SPACE output;
    QImage::Format format;
    switch (header.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        output = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        // The byte order of QImage::Format_RGB32 in memory; libjpeg fills the
        // unused byte with 0xFF, as that format requires.
        output = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        format = QImage::Format_RGB32;
        break;
    default:
        return {Status::Unsupported, QImage(), QString()};
    }
    if (!isComplete(bytes))
        return failure(QStringLiteral("The JPEG file is truncated"));
    const int orientation = header.orientation();
    const int eighths = scaleEighths(stored, edge);

    // At an eighth the luma's AC coefficients do not show, and a progressive
    // file keeps them in scans of their own: those scans, most of the file
    // and of the work, need not be decoded at all.
    const bool skipLumaAc = eighths == 1 && header.cinfo.progressive_mode;
    const QByteArray eighthBytes = skipLumaAc ? scansForAnEighth(bytes) : QByteArray();
    Decompressor scaled;
    Decompressor &decoder = skipLumaAc ? scaled : header;
    if (skipLumaAc && !scaled.readHeader(eighthBytes, false))
        return failure(QStringLiteral("The image cannot be decoded: %1").arg(scaled.error()));
    if (!decoder.start(eighths, output))
        return failure(QStringLiteral("The image cannot be decoded: %1").arg(decoder.error()));
    QImage image(static_cast<int>(decoder.cinfo.output_width), static_cast<int>(decoder.cinfo.output_height), format);
    if (image.isNull())
        return failure(QStringLiteral("The image cannot be decoded: out of memory"));
    if (!decoder.readRows(image.bits(), image.bytesPerLine()))
        return failure(QStringLiteral("The image cannot be decoded: %1").arg(decoder.error()));

    const QSize target = coveringSize(stored, edge);
    if (image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return {Status::Decoded, oriented(image, orientation), QString()};
}
