/*
 * Walks the chain of image directories in a TIFF/EXIF block and turns each tag into a "group
 * tag-name" member holding printable text. Walker owns one pass. run follows the chain,
 * dumpDirectory reads each directory's entries, and readField copies their values. store keeps
 * names unique and in first-seen order, and remember saves the ExifOffset and thumbnail tags.
 * After the chain, run reads the EXIF directory and judges the thumbnails. One shared budget and
 * one _stopped flag end every loop once work or member limits are reached.
 */
#include "exif/tiff_exif_decoder.h"

#include "exif/exif_tag_names.h"
#include "exif/exif_text_format.h"
#include "exif/tiff_header.h"

#include <QtEndian>

#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace {

constexpr quint16 kTypeAscii = 2;
constexpr quint16 kLastKnownType = 13;
// Bytes per value of the field types 1–13 (13 is an IFD offset).
constexpr quint32 kTypeLength[kLastKnownType + 1] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

constexpr quint16 kTagCompression = 0x0103;
constexpr quint16 kTagStripOffsets = 0x0111;
constexpr quint16 kTagStripByteCounts = 0x0117;
constexpr quint16 kTagJpegOffset = 0x0201;
constexpr quint16 kTagJpegLength = 0x0202;
constexpr quint16 kTagExifOffset = 0x8769;

class Walker
{
public:
    // Only the first byte picks the order, so anything but 'I' reads big-endian. decode has
    // already required "II" or "MM".
    Walker(QByteArrayView block, const TiffExifDecoder::Limits &limits)
        : _data(reinterpret_cast<const uchar *>(block.data()))
        , _size(static_cast<quint64>(block.size()))
        , _littleEndian(block.size() >= 2 && block[0] == 'I')
        , _limits(limits)
        , _budget(limits.workBytes)
    {
    }

    TiffExifContents run();

private:
    // Testing offset first makes `_size - offset` unable to wrap. For example, offset 0xFFFFFFFF
    // with size 100 fails before any subtraction.
    bool fits(quint64 offset, quint64 length) const { return offset <= _size && length <= _size - offset; }
    std::optional<quint16> u16(quint64 offset) const;
    std::optional<quint32> u32(quint64 offset) const;
    ExifNumber number(quint16 type, quint64 offset) const;
    bool spend(qint64 bytes);

    void dumpDirectory(quint64 offset, const std::string &group, ExifTagTable table, int depth);
    ExifField readField(quint16 type, quint32 count, quint64 valueOffset, const ExifTagInfo *info);
    bool store(std::string name, const std::string &text);
    void remember(const std::string &group, quint16 tag, const ExifField &field);
    bool stripsInside() const;

    const uchar *_data;
    quint64 _size;
    bool _littleEndian;
    TiffExifDecoder::Limits _limits;
    // Bytes of work left. spend subtracts from it, and a negative value stops the walk.
    qint64 _budget;
    // Set by an exhausted budget or by the member cap in store; once set, nothing more is read or
    // stored.
    bool _stopped = false;
    TiffExifContents _contents;
    std::vector<std::pair<std::string, std::string>> _members;
    // Maps each member name to its position in _members.
    std::unordered_map<std::string, size_t> _index;

    // The last integer value of the Image directory's ExifOffset tag, read after the chain.
    std::optional<quint64> _exifOffset;
    std::vector<ExifNumber> _thumbCompression, _thumbStripOffsets, _thumbStripCounts, _thumbJpegOffset,
        _thumbJpegLength;
};

std::optional<quint16> Walker::u16(quint64 offset) const
{
    if (!fits(offset, 2))
        return std::nullopt;
    return _littleEndian ? qFromLittleEndian<quint16>(_data + offset) : qFromBigEndian<quint16>(_data + offset);
}

std::optional<quint32> Walker::u32(quint64 offset) const
{
    if (!fits(offset, 4))
        return std::nullopt;
    return _littleEndian ? qFromLittleEndian<quint32>(_data + offset) : qFromBigEndian<quint32>(_data + offset);
}

// The caller has checked that the value lies inside the block.
ExifNumber Walker::number(quint16 type, quint64 offset) const
{
    const uchar *p = _data + offset;
    const auto read16 = [&](const uchar *q) {
        return _littleEndian ? qFromLittleEndian<quint16>(q) : qFromBigEndian<quint16>(q);
    };
    const auto read32 = [&](const uchar *q) {
        return _littleEndian ? qFromLittleEndian<quint32>(q) : qFromBigEndian<quint32>(q);
    };
    const auto read64 = [&](const uchar *q) {
        return _littleEndian ? qFromLittleEndian<quint64>(q) : qFromBigEndian<quint64>(q);
    };
    switch (type) {
    case 1: // BYTE
    case 7: // UNDEFINED
        return ExifNumber::fromInteger(p[0]);
    case 6: // SBYTE
        return ExifNumber::fromInteger(static_cast<qint8>(p[0]));
    case 3: // SHORT
        return ExifNumber::fromInteger(read16(p));
    case 8: // SSHORT
        return ExifNumber::fromInteger(static_cast<qint16>(read16(p)));
    case 4:  // LONG
    case 13: // IFD
        return ExifNumber::fromInteger(read32(p));
    case 9: // SLONG
        return ExifNumber::fromInteger(static_cast<qint32>(read32(p)));
    case 5: // RATIONAL
        // A rational takes 8 bytes, numerator first, then denominator.
        return ExifNumber::fromRatio(read32(p), read32(p + 4));
    case 10: // SRATIONAL
        return ExifNumber::fromRatio(static_cast<qint32>(read32(p)), static_cast<qint32>(read32(p + 4)));
    case 11: // FLOAT
        return ExifNumber::fromReal(std::bit_cast<float>(read32(p)), true);
    case 12: // DOUBLE
        return ExifNumber::fromReal(std::bit_cast<double>(read64(p)), false);
    // ASCII and unknown types never arrive here from readField, since those cases are handled or
    // skipped earlier.
    default:
        return ExifNumber::fromInteger(0);
    }
}

// Subtracts even after stopping. Returns false whenever the walk has stopped, for either reason.
bool Walker::spend(qint64 bytes)
{
    _budget -= bytes;
    if (_budget < 0) {
        _stopped = true;
        _contents.cutShort = true;
    }
    return !_stopped;
}

ExifField Walker::readField(quint16 type, quint32 count, quint64 valueOffset, const ExifTagInfo *info)
{
    ExifField field;
    field.type = type;
    field.count = count;
    // A value offset at or past the end leaves 0 bytes, so no values are read.
    const quint64 available = valueOffset < _size ? _size - valueOffset : 0;

    if (type == kTypeAscii) {
        field.isAscii = true;
        // For example, count 10 with the bytes "ab\0…" yields "ab". The length is also capped by
        // the bytes left and by workBytes.
        const quint64 length = std::min<quint64>({count, available, static_cast<quint64>(_limits.workBytes)});
        if (!spend(static_cast<qint64>(length)))
            return field;
        const auto *begin = reinterpret_cast<const char *>(_data + valueOffset);
        const void *nul = length ? std::memchr(begin, '\0', length) : nullptr;
        const quint64 textLength = nul ? static_cast<quint64>(static_cast<const char *>(nul) - begin) : length;
        field.ascii = QByteArray(begin, static_cast<qsizetype>(textLength));
        return field;
    }

    const quint32 typeLength = kTypeLength[type];
    quint64 wanted = ExifTextFormat::valuesNeeded(count, info);
    // Small requests of up to 21 values are not capped by maxValuesPerTag. Larger ones are.
    if (wanted > 21)
        wanted = std::min<quint64>(wanted, _limits.maxValuesPerTag);
    // For example, 100 SHORT values with 50 bytes left read only 25.
    wanted = std::min<quint64>(wanted, available / typeLength);
    // The bytes are charged before copying; if the budget runs out, the field comes back with no
    // values.
    if (!spend(static_cast<qint64>(wanted * typeLength)))
        return field;
    field.values.reserve(wanted);
    for (quint64 i = 0; i < wanted; ++i)
        field.values.push_back(number(type, valueOffset + i * typeLength));
    return field;
}

void Walker::remember(const std::string &group, quint16 tag, const ExifField &field)
{
    if (field.isAscii)
        return;
    // An empty or non-integer ExifOffset clears any offset remembered earlier.
    if (group == "Image" && tag == kTagExifOffset) {
        if (!field.values.empty() && field.values.front().kind == ExifNumber::Kind::Integer)
            _exifOffset = static_cast<quint64>(field.values.front().integer);
        else
            _exifOffset.reset();
        return;
    }
    // Thumbnail tags come only from the second directory; a repeated tag replaces the earlier
    // values.
    if (group != "Thumbnail")
        return;
    switch (tag) {
    case kTagCompression:
        _thumbCompression = field.values;
        break;
    case kTagStripOffsets:
        _thumbStripOffsets = field.values;
        break;
    case kTagStripByteCounts:
        _thumbStripCounts = field.values;
        break;
    case kTagJpegOffset:
        _thumbJpegOffset = field.values;
        break;
    case kTagJpegLength:
        _thumbJpegLength = field.values;
        break;
    default:
        break;
    }
}

void Walker::dumpDirectory(quint64 offset, const std::string &group, ExifTagTable table, int depth)
{
    // A directory is a 16-bit entry count followed by 12-byte entries and then a 4-byte next
    // offset.
    const std::optional<quint16> entries = u16(offset);
    if (!entries)
        return;
    for (quint32 i = 0; i < *entries && !_stopped; ++i) {
        const quint64 entry = offset + 2 + 12ULL * i;
        // Every entry costs 12 budget bytes, even one that is skipped below.
        if (!fits(entry, 12) || !spend(12))
            return;
        // The 12-byte fit check above covers these three reads.
        const quint16 tag = *u16(entry);
        const quint16 type = *u16(entry + 2);
        const quint32 count = *u32(entry + 4);
        if (type == 0 || type > kLastKnownType)
            continue; // a type no reader knows: the entry is skipped

        const ExifTagInfo *info = ExifTagNames::find(table, tag);
        // The count is widened to 64 bits first, so even 0xFFFFFFFF × 8 cannot overflow.
        const quint64 byteCount = static_cast<quint64>(count) * kTypeLength[type];
        // Values of 4 bytes or fewer sit in the entry itself. Larger ones are found at the offset
        // stored there; for example, 3 SHORTs (6 bytes) are read from that offset.
        const quint64 valueOffset = byteCount > 4 ? *u32(entry + 8) : entry + 8;
        const ExifField field = readField(type, count, valueOffset, info);
        if (_stopped)
            return;

        // A pointed-to directory is read before its pointer tag is stored.
        if (info && depth == 0 && !field.values.empty() && field.values.front().kind == ExifNumber::Kind::Integer) {
            // Only depth-0 directories follow GPS and interoperability pointers, so a pointer
            // inside those directories is never followed. The EXIF directory is read at depth 0
            // too, so its interoperability pointer is followed.
            const auto target = static_cast<quint64>(field.values.front().integer);
            if (info->format == ExifTagFormat::GpsPointer)
                dumpDirectory(target, "GPS", ExifTagTable::Gps, depth + 1);
            else if (info->format == ExifTagFormat::InteroperabilityPointer)
                dumpDirectory(target, "Interoperability", ExifTagTable::Interoperability, depth + 1);
            if (_stopped)
                return;
        }

        // "Tag 0x" plus four hex digits and the NUL take 11 bytes.
        char unknown[16];
        const char *tagName = info ? info->name : nullptr;
        if (!tagName) {
            std::snprintf(unknown, sizeof unknown, "Tag 0x%04X", static_cast<unsigned>(tag));
            tagName = unknown;
        }
        const std::string text = ExifTextFormat::printable(field, info);
        // The printed text is charged against the same budget.
        if (!spend(static_cast<qint64>(text.size())))
            return;
        // store fails only at the member cap, which also sets _stopped.
        if (!store(group + ' ' + tagName, text))
            return;
        // Runs after storing, so a field cut short by the member cap is not remembered.
        remember(group, tag, field);
    }
}

// A name seen before keeps its place and takes the new value. Lookups go
// through a hash index: the JSON object's own lookup is a linear search.
bool Walker::store(std::string name, const std::string &text)
{
    const auto known = _index.find(name);
    if (known != _index.end()) {
        _members[known->second].second = text;
        return true;
    }
    // The cap is checked only for new names; replacing an existing value always succeeds.
    if (_members.size() >= _limits.maxMembers) {
        _stopped = true;
        _contents.cutShort = true;
        return false;
    }
    _index.emplace(name, _members.size());
    _members.emplace_back(std::move(name), text);
    return true;
}

bool Walker::stripsInside() const
{
    // Each strip pair, up to the shorter list, must be integers with a non-negative offset and a
    // positive length lying inside the block. Extra entries in the longer list are ignored.
    if (_thumbStripOffsets.empty() || _thumbStripCounts.empty())
        return false;
    const size_t strips = std::min(_thumbStripOffsets.size(), _thumbStripCounts.size());
    for (size_t i = 0; i < strips; ++i) {
        const ExifNumber &offset = _thumbStripOffsets[i];
        const ExifNumber &length = _thumbStripCounts[i];
        if (offset.kind != ExifNumber::Kind::Integer || length.kind != ExifNumber::Kind::Integer || offset.integer < 0
            || length.integer <= 0 || !fits(static_cast<quint64>(offset.integer), static_cast<quint64>(length.integer)))
            return false;
    }
    return true;
}

TiffExifContents Walker::run()
{
    // hasByteOrderMark guaranteed 8 bytes, so the first directory offset at byte 4 can be read.
    std::optional<quint32> next = u32(4);
    std::set<quint64> seen;
    bool hasThumbnailDirectory = false;
    int index = 0;
    while (next && *next != 0 && !_stopped) {
        const quint64 directory = *next;
        // A directory offset seen before, or more than maxDirectories directories, ends the chain.
        if (!seen.insert(directory).second || index >= _limits.maxDirectories)
            break; // a loop in the chain
        std::string group;
        if (index == 0)
            group = "Image";
        else if (index == 1)
            group = "Thumbnail";
        else
            group = "IFD " + std::to_string(index);
        hasThumbnailDirectory = hasThumbnailDirectory || index == 1;
        dumpDirectory(directory, group, ExifTagTable::Main, 0);

        const std::optional<quint16> entries = u16(directory);
        // If the count could not be read, the read two bytes further fails too, and the chain
        // ends.
        next = u32(directory + 2 + 12ULL * entries.value_or(0));
        if (next && *next == directory)
            break;
        ++index;
    }

    // The EXIF directory is read once, after the whole chain, using the last remembered offset.
    if (_exifOffset && !_stopped)
        dumpDirectory(*_exifOffset, "EXIF", ExifTagTable::Main, 0);

    if (hasThumbnailDirectory) {
        // An uncompressed thumbnail needs Compression equal to 1, and every strip must lie inside
        // the block.
        _contents.hasTiffThumbnail = !_thumbCompression.empty()
                                     && _thumbCompression.front().kind == ExifNumber::Kind::Integer
                                     && _thumbCompression.front().integer == 1 && stripsInside();
        if (!_thumbJpegOffset.empty() && !_thumbJpegLength.empty()) {
            // Only the first offset value and the first length value are checked.
            const ExifNumber &offset = _thumbJpegOffset.front();
            const ExifNumber &length = _thumbJpegLength.front();
            _contents.hasJpegThumbnail =
                offset.kind == ExifNumber::Kind::Integer && length.kind == ExifNumber::Kind::Integer
                && length.integer > 0
                && fits(static_cast<quint64>(offset.integer), static_cast<quint64>(length.integer));
        }
    }
    // Members move straight into the object's storage, skipping the per-insert search; store has
    // already made every name unique.
    auto &members = _contents.members.get_ref<nlohmann::ordered_json::object_t &>();
    members.reserve(_members.size());
    for (auto &[name, text] : _members)
        members.emplace_back(std::move(name), std::move(text)); // names are unique already
    return std::move(_contents);
}

} // namespace

TiffExifContents TiffExifDecoder::decode(QByteArrayView block)
{
    // Runs with the default Limits.
    return decode(block, Limits{});
}

TiffExifContents TiffExifDecoder::decode(QByteArrayView block, const Limits &limits)
{
    // A block without "II" or "MM" and 8 bytes gives empty contents with every flag false.
    if (!TiffHeader::hasByteOrderMark(block))
        return {};
    return Walker(block, limits).run();
}
