/*
 * Holds the only use of Exiv2: read parses a photo file or a bare TIFF block from memory and keeps
 * the EXIF data and byte order in a shared, read-only Data; encodedBlock writes that data out
 * again as a TIFF block, and makerNoteMembers lists the maker's tags with printable values. Exiv2
 * exceptions are caught here and come back as message texts. initialise has to run first: it
 * installs the log handler that forwards to the atomic sink, and enables HEIC/AVIF and XMP
 * support.
 */
#include "exif/exiv2_reading.h"

#include "exif/exif_text_format.h"

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <cstdio>
#include <unordered_set>

// The byte order is the one encodedBlock writes with; it stays little-endian when Exiv2 reports no
// valid order for the image.
struct Exiv2Reading::Data
{
    Exiv2::ExifData exif;
    Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;
};

namespace {

// Exiv2 takes a plain function for its log; the sink it forwards to is set
// once at start-up.
std::atomic<Exiv2Reading::LogSink> logSink{nullptr};

void routeExiv2Log(int level, const char *message)
{
    // The sink is loaded on each message; while none is set, Exiv2's log lines are dropped.
    const Exiv2Reading::LogSink sink = logSink.load();
    if (!sink)
        return;
    const QString text = QString::fromUtf8(message).trimmed();
    // A damaged photo is the file's fault, not the application's: debug and
    // info stay debug, anything louder is a warning.
    const bool quiet = level == Exiv2::LogMsg::debug || level == Exiv2::LogMsg::info;
    sink(quiet ? Exiv2Reading::LogLevel::Debug : Exiv2Reading::LogLevel::Warning, text);
}

// Types whose values are numbers that can be taken one by one with toLong, toRational or toFloat,
// undefined bytes and directory offsets included; text types are not listed.
bool isNumericType(Exiv2::TypeId type)
{
    switch (type) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::undefined:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
    case Exiv2::tiffIfd:
        return true;
    default:
        return false;
    }
}

// Exiv2's interpretation of a maker tag, or, where it has none, the values in
// the same list form as the standard tags.
std::string makerNoteValue(const Exiv2::Exifdatum &datum, const Exiv2::ExifData &exif)
{
    std::string text = datum.print(&exif);
    const Exiv2::Value &value = datum.value();
    const long count = value.count();
    // Print equal to the plain value text means Exiv2 has no interpretation of its own; only then
    // are the values rebuilt with the same 50/20 list rule and number layout as the standard tags.
    // A single value prints bare.
    if (isNumericType(datum.typeId()) && count > 0 && text == value.toString()) {
        constexpr long kListThreshold = 50;
        constexpr long kListShown = 20;
        const bool truncated = count > kListThreshold;
        const long shown = truncated ? kListShown : count;
        std::vector<ExifNumber> numbers;
        numbers.reserve(static_cast<size_t>(shown));
        for (long i = 0; i < shown; ++i) {
            switch (datum.typeId()) {
            case Exiv2::unsignedRational:
            case Exiv2::signedRational: {
                const Exiv2::Rational ratio = value.toRational(i);
                numbers.push_back(ExifNumber::fromRatio(ratio.first, ratio.second));
                break;
            }
            case Exiv2::tiffFloat:
            case Exiv2::tiffDouble:
                // Only tiffFloat values are marked single precision, so realText picks the
                // shortest float digits for them.
                numbers.push_back(ExifNumber::fromReal(value.toFloat(i), datum.typeId() == Exiv2::tiffFloat));
                break;
            default:
                numbers.push_back(ExifNumber::fromInteger(value.toLong(i)));
                break;
            }
        }
        text = count == 1 ? ExifTextFormat::numberText(numbers.front()) : ExifTextFormat::listText(numbers, truncated);
    }
    // Exiv2's printed text may not be UTF-8; such text is given in the escaped bytes form so that
    // every value is UTF-8.
    if (!ExifTextFormat::isValidUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))))
        text = ExifTextFormat::escapedBytes(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return text;
}

// The maker's tags that Exiv2 decodes, named "MakerNote {tag name}"; a name
// that two of the maker's directories share is told apart by the directory.
std::vector<std::pair<std::string, std::string>> makerNoteMembers(const Exiv2::ExifData &exif, QStringList &skipped)
{
    std::vector<std::pair<std::string, std::string>> members;
    std::unordered_set<std::string> names;
    for (const Exiv2::Exifdatum &datum : exif) {
        const std::string group = datum.groupName();
        // "MakerNote" holds Exiv2's own bookkeeping (offset, byte order).
        if (!Exiv2::ExifTags::isMakerGroup(group) || group == "MakerNote")
            continue;
        try {
            std::string tagName = datum.tagName();
            // A tag Exiv2 does not know is named by its number, four upper-case hex digits: tag
            // 0x1A becomes "Tag 0x001A".
            if (tagName.rfind("0x", 0) == 0) {
                char unknown[16];
                std::snprintf(unknown, sizeof unknown, "Tag 0x%04X", static_cast<unsigned>(datum.tag()));
                tagName = unknown;
            }
            std::string name = "MakerNote " + tagName;
            // The first tag of a name takes "MakerNote {name}", a later one the directory form
            // "MakerNote {group}.{name}"; when that form is taken as well, the datum is left out.
            if (names.contains(name))
                name = "MakerNote " + group + '.' + tagName;
            if (!names.insert(name).second)
                continue;
            members.emplace_back(std::move(name), makerNoteValue(datum, exif));
        } catch (const std::exception &e) {
            skipped.append(QString::fromUtf8(e.what()));
        }
    }
    return members;
}

} // namespace

void Exiv2Reading::initialise(LogSink sink)
{
    logSink.store(sink);
    Exiv2::LogMsg::setHandler(&routeExiv2Log);
    Exiv2::enableBMFF(true);
    Exiv2::XmpParser::initialize();
}

Exiv2Reading Exiv2Reading::read(const QByteArray &bytes)
{
    Exiv2Reading reading;
    // _data is set only once reading the metadata has succeeded, so after any failure hasExif is
    // false and _error holds the reason.
    auto data = std::make_shared<Data>();
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte *>(bytes.constData()), static_cast<long>(bytes.size()));
        if (!image.get()) {
            reading._error = QStringLiteral("Unsupported image format");
            return reading;
        }
        image->readMetadata();
        data->exif = image->exifData();
        if (image->byteOrder() != Exiv2::invalidByteOrder)
            data->byteOrder = image->byteOrder();
        reading._data = std::move(data);
    } catch (const std::exception &e) {
        reading._error = QString::fromUtf8(e.what());
    } catch (...) {
        reading._error = QStringLiteral("Unknown error");
    }
    return reading;
}

bool Exiv2Reading::hasExif() const
{
    return _data && !_data->exif.empty();
}

QByteArray Exiv2Reading::encodedBlock(QString &failure) const
{
    if (!hasExif())
        return {};
    try {
        Exiv2::Blob blob;
        // Encoded in the byte order the file was read with, or little-endian when it had none.
        Exiv2::ExifParser::encode(blob, _data->byteOrder, _data->exif);
        return QByteArray(reinterpret_cast<const char *>(blob.data()), static_cast<qsizetype>(blob.size()));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        return {};
    }
}

std::vector<std::pair<std::string, std::string>> Exiv2Reading::makerNoteMembers(QStringList &skipped) const
{
    // Without EXIF the list is empty and `skipped` is left as it was.
    if (!hasExif())
        return {};
    return ::makerNoteMembers(_data->exif, skipped);
}
