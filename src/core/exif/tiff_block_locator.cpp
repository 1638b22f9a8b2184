#include "exif/tiff_block_locator.h"

#include "exif/tiff_header.h"

#include <QByteArrayView>
#include <QtEndian>

#include <vector>

namespace {

const QByteArrayView kExifPrefix("Exif\0\0", 6);
const QByteArrayView kPngSignature("\x89PNG\r\n\x1a\n", 8);

quint64 be16(const QByteArray &data, qsizetype at)
{
    return qFromBigEndian<quint16>(data.constData() + at);
}
quint64 be32(const QByteArray &data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}
quint64 le32(const QByteArray &data, qsizetype at)
{
    return qFromLittleEndian<quint32>(data.constData() + at);
}

bool fits(const QByteArray &data, quint64 offset, quint64 length)
{
    const auto size = static_cast<quint64>(data.size());
    return offset <= size && length <= size - offset;
}

// The TIFF block of an EXIF payload, which some writers start with the
// "Exif\0\0" of a JPEG segment. Inside a payload that is EXIF by its name,
// the byte order mark is enough; a damaged magic number is read past. The
// block runs to the end of the file, so that offsets past a payload length
// that was written too short still resolve.
std::optional<QByteArray> blockOfPayload(const QByteArray &data, qsizetype start, qsizetype length, bool strict)
{
    QByteArrayView payload = QByteArrayView(data).sliced(start, length);
    if (payload.startsWith(kExifPrefix))
        payload = payload.sliced(kExifPrefix.size());
    if (strict ? !TiffHeader::hasTiffHeader(payload) : !TiffHeader::hasByteOrderMark(payload))
        return std::nullopt;
    return data.mid(payload.data() - data.constData());
}

// Last resort for a damaged file: the first "Exif\0\0" (or, in a PNG, the
// first "eXIf" chunk name) that is followed by a complete TIFF header.
std::optional<QByteArray> scanForBlock(const QByteArray &data, ImageContainer container)
{
    const QByteArrayView view(data);
    std::vector<QByteArrayView> markers = {kExifPrefix};
    if (container == ImageContainer::Png)
        markers.push_back(QByteArrayView("eXIf", 4));

    std::optional<QByteArray> best;
    qsizetype bestAt = -1;
    for (const QByteArrayView marker : markers) {
        qsizetype from = 0;
        while (true) {
            const qsizetype at = view.indexOf(marker, from);
            if (at < 0 || (bestAt >= 0 && at >= bestAt))
                break;
            from = at + 1;
            const qsizetype start = at + marker.size();
            if (std::optional<QByteArray> block = blockOfPayload(data, start, data.size() - start, true)) {
                best = std::move(block);
                bestAt = at;
                break;
            }
        }
    }
    return best;
}

struct Search
{
    std::optional<QByteArray> block;
    bool damaged = false;
};

Search searchJpeg(const QByteArray &data)
{
    constexpr uchar kApp1 = 0xE1;
    constexpr uchar kStartOfScan = 0xDA;
    constexpr uchar kEndOfImage = 0xD9;
    Search search;
    qsizetype pos = 2;
    while (true) {
        if (pos + 2 > data.size()) {
            search.damaged = true; // ended before the image data
            return search;
        }
        if (static_cast<uchar>(data[pos]) != 0xFF) {
            search.damaged = true;
            return search;
        }
        const auto marker = static_cast<uchar>(data[pos + 1]);
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2; // markers without a length
            continue;
        }
        if (marker == kStartOfScan || marker == kEndOfImage)
            return search;
        if (pos + 4 > data.size()) {
            search.damaged = true;
            return search;
        }
        const quint64 length = be16(data, pos + 2);
        if (length < 2 || !fits(data, static_cast<quint64>(pos) + 2, length)) {
            search.damaged = true;
            return search;
        }
        if (marker == kApp1 && length >= 2 + 6 && QByteArrayView(data).sliced(pos + 4, 4) == "Exif") {
            // Any two bytes after "Exif" are accepted, as long as a TIFF header follows.
            const qsizetype start = pos + 4 + 6;
            const qsizetype end = pos + 2 + static_cast<qsizetype>(length);
            if (TiffHeader::hasByteOrderMark(QByteArrayView(data).sliced(start, end - start))) {
                search.block = data.mid(start);
                return search;
            }
        }
        pos += 2 + static_cast<qsizetype>(length);
    }
}

Search searchPng(const QByteArray &data)
{
    Search search;
    qsizetype pos = kPngSignature.size();
    while (pos + 8 <= data.size()) {
        quint64 length = be32(data, pos);
        const QByteArrayView type = QByteArrayView(data).sliced(pos + 4, 4);
        const qsizetype start = pos + 8;
        if (!fits(data, static_cast<quint64>(start), length)) {
            search.damaged = true;
            length = static_cast<quint64>(data.size() - start);
        }
        if (type == "eXIf") {
            search.block = blockOfPayload(data, start, static_cast<qsizetype>(length), false);
            if (!search.block)
                search.damaged = true;
            return search;
        }
        if (type == "IEND")
            return search;
        pos = start + static_cast<qsizetype>(length) + 4; // + CRC
    }
    search.damaged = search.damaged || pos != data.size();
    return search;
}

Search searchWebP(const QByteArray &data)
{
    Search search;
    qsizetype pos = 12;
    while (pos + 8 <= data.size()) {
        const QByteArrayView fourcc = QByteArrayView(data).sliced(pos, 4);
        quint64 length = le32(data, pos + 4);
        const qsizetype start = pos + 8;
        if (!fits(data, static_cast<quint64>(start), length))
            length = static_cast<quint64>(data.size() - start);
        if (fourcc == "EXIF") {
            search.block = blockOfPayload(data, start, static_cast<qsizetype>(length), false);
            return search;
        }
        // Chunks are padded to an even size.
        pos = start + static_cast<qsizetype>(length) + static_cast<qsizetype>(length & 1);
    }
    return search;
}

// ISO base media boxes: enough to find the Exif item of a HEIC or AVIF file.
struct Box
{
    QByteArrayView type;
    qsizetype payload = 0; // after the size and type (and large size)
    qsizetype end = 0;
};

std::optional<Box> boxAt(const QByteArray &data, qsizetype pos, qsizetype limit)
{
    if (pos + 8 > limit)
        return std::nullopt;
    quint64 size = be32(data, pos);
    Box box;
    box.type = QByteArrayView(data).sliced(pos + 4, 4);
    box.payload = pos + 8;
    if (size == 1) {
        if (pos + 16 > limit)
            return std::nullopt;
        size = qFromBigEndian<quint64>(data.constData() + pos + 8);
        box.payload = pos + 16;
    } else if (size == 0) {
        size = static_cast<quint64>(limit - pos);
    }
    if (size < static_cast<quint64>(box.payload - pos) || size > static_cast<quint64>(limit - pos))
        return std::nullopt;
    box.end = pos + static_cast<qsizetype>(size);
    return box;
}

std::optional<Box> childBox(const QByteArray &data, qsizetype from, qsizetype end, QByteArrayView type)
{
    qsizetype pos = from;
    while (const std::optional<Box> box = boxAt(data, pos, end)) {
        if (box->type == type)
            return box;
        pos = box->end;
    }
    return std::nullopt;
}

// Reads big-endian unsigned fields of 0, 2, 4 or 8 bytes inside [pos, end).
class FieldReader
{
public:
    FieldReader(const QByteArray &data, qsizetype pos, qsizetype end)
        : _data(data)
        , _pos(pos)
        , _end(end)
    {
    }

    std::optional<quint64> read(int bytes)
    {
        if (bytes == 0)
            return 0;
        if (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)
            return std::nullopt;
        if (_end - _pos < bytes)
            return std::nullopt;
        const char *p = _data.constData() + _pos;
        _pos += bytes;
        switch (bytes) {
        case 1:
            return static_cast<uchar>(*p);
        case 2:
            return qFromBigEndian<quint16>(p);
        case 4:
            return qFromBigEndian<quint32>(p);
        default:
            return qFromBigEndian<quint64>(p);
        }
    }

    // Steps over `bytes` bytes; false when fewer are left.
    bool skip(quint64 bytes)
    {
        if (bytes > static_cast<quint64>(_end - _pos))
            return false;
        _pos += static_cast<qsizetype>(bytes);
        return true;
    }

private:
    const QByteArray &_data;
    qsizetype _pos;
    qsizetype _end;
};

std::optional<quint64> exifItemId(const QByteArray &data, const Box &iinf)
{
    FieldReader reader(data, iinf.payload, iinf.end);
    const std::optional<quint64> versionAndFlags = reader.read(4);
    if (!versionAndFlags)
        return std::nullopt;
    const int countBytes = (*versionAndFlags >> 24) == 0 ? 2 : 4;
    qsizetype pos = iinf.payload + 4 + countBytes;
    while (const std::optional<Box> infe = boxAt(data, pos, iinf.end)) {
        pos = infe->end;
        if (infe->type != "infe")
            continue;
        FieldReader entry(data, infe->payload, infe->end);
        const std::optional<quint64> head = entry.read(4);
        if (!head)
            continue;
        const auto version = static_cast<int>(*head >> 24);
        if (version < 2)
            continue; // no item type in the old layouts
        const std::optional<quint64> id = entry.read(version == 2 ? 2 : 4);
        const std::optional<quint64> protection = entry.read(2);
        const std::optional<quint64> type = entry.read(4);
        if (id && protection && type && *type == 0x45786966 /* "Exif" */)
            return id;
    }
    return std::nullopt;
}

// The bytes of one item, its extents joined; construction method 0 (file
// offsets) or 1 (offsets into the meta box's idat). The work is bounded by
// the file: an item may not be larger than the area its extents point into
// (an extent of length 0 is the whole rest of it, so a list of empty extents
// would otherwise repeat the file thousands of times), and the extents of
// the other items are stepped over by their size, not one by one.
std::optional<QByteArray> itemData(const QByteArray &data, const Box &meta, const Box &iloc, quint64 itemId)
{
    FieldReader reader(data, iloc.payload, iloc.end);
    const std::optional<quint64> head = reader.read(4);
    const std::optional<quint64> sizes = reader.read(2);
    if (!head || !sizes)
        return std::nullopt;
    const auto version = static_cast<int>(*head >> 24);
    const int offsetSize = static_cast<int>(*sizes >> 12);
    const int lengthSize = static_cast<int>((*sizes >> 8) & 0xF);
    const int baseOffsetSize = static_cast<int>((*sizes >> 4) & 0xF);
    const int indexSize = version >= 1 ? static_cast<int>(*sizes & 0xF) : 0;
    const std::optional<quint64> itemCount = reader.read(version < 2 ? 2 : 4);
    if (!itemCount)
        return std::nullopt;
    for (const int fieldSize : {offsetSize, lengthSize, baseOffsetSize, indexSize}) {
        if (fieldSize != 0 && fieldSize != 1 && fieldSize != 2 && fieldSize != 4 && fieldSize != 8)
            return std::nullopt;
    }
    const int extentBytes = indexSize + offsetSize + lengthSize;

    // Looked up once: construction method 1 refers every item to the same idat.
    std::optional<std::optional<Box>> idat;

    // Each item takes at least 6 bytes of the box, so the count cannot make
    // this loop outlast the box's bytes.
    for (quint64 item = 0; item < *itemCount; ++item) {
        const std::optional<quint64> id = reader.read(version < 2 ? 2 : 4);
        const std::optional<quint64> method = version >= 1 ? reader.read(2) : std::optional<quint64>(0);
        const std::optional<quint64> dataReference = reader.read(2);
        const std::optional<quint64> baseOffset = reader.read(baseOffsetSize);
        const std::optional<quint64> extentCount = reader.read(2);
        if (!id || !method || !dataReference || !baseOffset || !extentCount)
            return std::nullopt;

        if (*id != itemId) {
            if (!reader.skip(*extentCount * static_cast<quint64>(extentBytes)))
                return std::nullopt;
            continue;
        }

        bool usable = (*method & 0xF) <= 1;
        qsizetype areaStart = 0;
        qsizetype areaEnd = data.size();
        if ((*method & 0xF) == 1) {
            if (!idat)
                idat = childBox(data, meta.payload + 4, meta.end, "idat");
            usable = usable && idat->has_value();
            if (*idat) {
                areaStart = (*idat)->payload;
                areaEnd = (*idat)->end;
            }
        }
        if (!usable)
            return std::nullopt;
        const quint64 areaSize = static_cast<quint64>(areaEnd - areaStart);
        QByteArray joined;
        for (quint64 extent = 0; extent < *extentCount; ++extent) {
            const std::optional<quint64> index = reader.read(indexSize);
            const std::optional<quint64> offset = reader.read(offsetSize);
            const std::optional<quint64> length = reader.read(lengthSize);
            if (!index || !offset || !length)
                return std::nullopt;
            const quint64 start = *baseOffset + *offset;
            if (start < *baseOffset || start > areaSize)
                return std::nullopt;
            const quint64 take = *length == 0 ? areaSize - start : std::min(*length, areaSize - start);
            if (take > areaSize - static_cast<quint64>(joined.size()))
                return std::nullopt; // larger than the whole area: extents that repeat it
            joined +=
                QByteArrayView(data).sliced(areaStart + static_cast<qsizetype>(start), static_cast<qsizetype>(take));
        }
        return joined;
    }
    return std::nullopt;
}

Search searchHeif(const QByteArray &data)
{
    Search search;
    const std::optional<Box> meta = childBox(data, 0, data.size(), "meta");
    if (!meta)
        return search;
    // meta is a full box: version and flags come before its children.
    const qsizetype children = meta->payload + 4;
    const std::optional<Box> iinf = childBox(data, children, meta->end, "iinf");
    const std::optional<Box> iloc = childBox(data, children, meta->end, "iloc");
    if (!iinf || !iloc)
        return search;
    const std::optional<quint64> id = exifItemId(data, *iinf);
    if (!id)
        return search;
    const std::optional<QByteArray> item = itemData(data, *meta, *iloc, *id);
    if (!item || item->size() < 4)
        return search;

    // The item starts with the offset of the TIFF header past these 4 bytes.
    const quint64 headerOffset = be32(*item, 0);
    if (fits(*item, 4 + headerOffset, 8)
        && TiffHeader::hasByteOrderMark(QByteArrayView(*item).sliced(4 + static_cast<qsizetype>(headerOffset)))) {
        search.block = item->mid(4 + static_cast<qsizetype>(headerOffset));
        return search;
    }
    // A wrong offset: the header is near the start all the same.
    const QByteArrayView head = QByteArrayView(*item).first(std::min<qsizetype>(item->size(), 64));
    for (const char *magic : {"II*\0", "MM\0*"}) {
        const qsizetype at = head.indexOf(QByteArrayView(magic, 4));
        if (at >= 0 && TiffHeader::hasTiffHeader(QByteArrayView(*item).sliced(at))) {
            search.block = item->mid(at);
            return search;
        }
    }
    return search;
}

bool isHeifBrand(QByteArrayView brand)
{
    for (const char *known :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "mif2", "msf1", "avif", "avis"}) {
        if (brand == QByteArrayView(known, 4))
            return true;
    }
    return false;
}

} // namespace

ImageContainer TiffBlockLocator::containerOf(const QByteArray &file)
{
    const QByteArrayView view(file);
    if (TiffHeader::hasTiffHeader(view))
        return ImageContainer::Tiff;
    if (view.startsWith("\xFF\xD8"))
        return ImageContainer::Jpeg;
    if (view.startsWith(kPngSignature))
        return ImageContainer::Png;
    if (view.size() >= 12 && view.startsWith("RIFF") && view.sliced(8, 4) == "WEBP")
        return ImageContainer::WebP;
    if (view.size() >= 16 && view.sliced(4, 4) == "ftyp") {
        const std::optional<Box> ftyp = boxAt(file, 0, file.size());
        if (ftyp && isHeifBrand(view.sliced(8, 4)))
            return ImageContainer::Heif;
        if (ftyp) {
            for (qsizetype pos = ftyp->payload + 8; pos + 4 <= ftyp->end; pos += 4) {
                if (isHeifBrand(view.sliced(pos, 4)))
                    return ImageContainer::Heif;
            }
        }
    }
    return ImageContainer::Unknown;
}

std::optional<TiffBlock> TiffBlockLocator::locate(const QByteArray &file)
{
    const ImageContainer container = containerOf(file);
    Search search;
    switch (container) {
    case ImageContainer::Unknown:
        return std::nullopt;
    case ImageContainer::Tiff:
        search.block = file;
        break;
    case ImageContainer::Jpeg:
        search = searchJpeg(file);
        break;
    case ImageContainer::Png:
        search = searchPng(file);
        break;
    case ImageContainer::WebP:
        search = searchWebP(file);
        break;
    case ImageContainer::Heif:
        search = searchHeif(file);
        break;
    }
    if (search.block)
        return TiffBlock{container, *search.block, false};
    if (search.damaged) {
        if (std::optional<QByteArray> block = scanForBlock(file, container))
            return TiffBlock{container, *block, true};
    }
    return std::nullopt;
}
