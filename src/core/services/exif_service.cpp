#include "services/exif_service.h"

#include "platform/logging.h"
#include "utils/app_error.h"
#include "utils/exif_text_format.h"
#include "utils/tiff_block_locator.h"
#include "utils/tiff_exif_decoder.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>
#include <qcorofuture.h>

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

void routeExiv2Log(int level, const char *message)
{
    const QString text = QString::fromUtf8(message).trimmed();
    switch (level) {
    case Exiv2::LogMsg::debug:
    case Exiv2::LogMsg::info:
        qCDebug(lcExif).noquote() << "Exiv2:" << text;
        break;
    default:
        // A damaged photo is the file's fault, not the application's.
        qCWarning(lcExif).noquote() << "Exiv2:" << text;
        break;
    }
}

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
                numbers.push_back(ExifNumber::fromReal(value.toFloat(i), datum.typeId() == Exiv2::tiffFloat));
                break;
            default:
                numbers.push_back(ExifNumber::fromInteger(value.toLong(i)));
                break;
            }
        }
        text = count == 1 ? ExifTextFormat::numberText(numbers.front()) : ExifTextFormat::listText(numbers, truncated);
    }
    if (!ExifTextFormat::isValidUtf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size()))))
        text = ExifTextFormat::escapedBytes(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return text;
}

// The maker's tags that Exiv2 decodes, named "MakerNote {tag name}"; a name
// that two of the maker's directories share is told apart by the directory.
std::vector<std::pair<std::string, std::string>> makerNoteMembers(const Exiv2::ExifData &exif)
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
            if (tagName.rfind("0x", 0) == 0) {
                char unknown[16];
                std::snprintf(unknown, sizeof unknown, "Tag 0x%04X", static_cast<unsigned>(datum.tag()));
                tagName = unknown;
            }
            std::string name = "MakerNote " + tagName;
            if (names.contains(name))
                name = "MakerNote " + group + '.' + tagName;
            if (!names.insert(name).second)
                continue;
            members.emplace_back(std::move(name), makerNoteValue(datum, exif));
        } catch (const std::exception &e) {
            qCDebug(lcExif).noquote() << "Skipped an undecodable maker tag:" << QString::fromUtf8(e.what());
        }
    }
    return members;
}

// What Exiv2 makes of a whole file (or of a bare TIFF block).
struct Exiv2Reading
{
    Exiv2::ExifData exif;
    Exiv2::ByteOrder byteOrder = Exiv2::littleEndian;
    QString error;
};

Exiv2Reading readWithExiv2(const QByteArray &bytes)
{
    Exiv2Reading reading;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte *>(bytes.constData()), static_cast<long>(bytes.size()));
        if (!image.get()) {
            reading.error = QStringLiteral("Unsupported image format");
            return reading;
        }
        image->readMetadata();
        reading.exif = image->exifData();
        if (image->byteOrder() != Exiv2::invalidByteOrder)
            reading.byteOrder = image->byteOrder();
    } catch (const std::exception &e) {
        reading.exif.clear();
        reading.error = QString::fromUtf8(e.what());
    } catch (...) {
        reading.exif.clear();
        reading.error = QStringLiteral("Unknown error");
    }
    return reading;
}

// Exiv2's EXIF written back out as a TIFF block, for files whose EXIF only
// Exiv2 finds (e.g. a PNG text chunk holding a raw profile).
QByteArray encodedBlock(const Exiv2Reading &reading)
{
    if (reading.exif.empty())
        return {};
    try {
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, reading.byteOrder, reading.exif);
        return QByteArray(reinterpret_cast<const char *>(blob.data()), static_cast<qsizetype>(blob.size()));
    } catch (const std::exception &e) {
        qCDebug(lcExif).noquote() << "Exiv2 could not write the EXIF it read:" << QString::fromUtf8(e.what());
        return {};
    }
}

} // namespace

ExifService::ExifService()
{
    // Process-wide Exiv2 switches, set before any worker thread reads a file:
    // HEIC/AVIF support, and the XMP toolkit, whose setup is not thread-safe.
    Exiv2::LogMsg::setHandler(&routeExiv2Log);
    Exiv2::enableBMFF(true);
    Exiv2::XmpParser::initialize();
}

QCoro::Task<std::optional<QString>> ExifService::extractExifData(QByteArray bytes) const
{
    // The future is a named local: GCC 12 destroys temporaries of a co_await
    // full-expression twice.
    QFuture<std::optional<QString>> future = QtConcurrent::run(&ExifService::_extract, bytes);
    co_return co_await future;
}

std::optional<QString> ExifService::extractExifDataSync(const QByteArray &bytes) const
{
    return _extract(bytes);
}

std::optional<QString> ExifService::_extract(const QByteArray &bytes)
{
    try {
        if (TiffBlockLocator::containerOf(bytes) == ImageContainer::Unknown) {
            qCInfo(lcExif) << "No EXIF data found in image";
            return std::nullopt;
        }

        const std::optional<TiffBlock> block = TiffBlockLocator::locate(bytes);
        if (block && block->recovered)
            qCDebug(lcExif) << "EXIF block found past a damaged container structure";
        const Exiv2Reading fromFile = readWithExiv2(bytes);
        if (!fromFile.error.isEmpty())
            qCDebug(lcExif).noquote() << "Exiv2 could not read the file:" << fromFile.error;

        TiffExifContents contents;
        QByteArray tiff;
        if (block) {
            tiff = block->data;
            contents = TiffExifDecoder::decode(tiff);
        }
        if (contents.members.empty() && !fromFile.exif.empty()) {
            tiff = encodedBlock(fromFile);
            contents = TiffExifDecoder::decode(tiff);
        }
        if (contents.cutShort)
            qCWarning(lcExif) << "EXIF data too large: reading stopped early";

        // The names added here never occur among the decoder's "{group} {tag}"
        // names (no "MakerNote" group, no blank in the thumbnail names), so
        // they are appended without the object's linear lookup.
        Json members = std::move(contents.members);
        auto &object = members.get_ref<Json::object_t &>();
        if (members.contains("EXIF MakerNote")) {
            const bool fileHasExif = !fromFile.exif.empty();
            for (auto &[name, value] : makerNoteMembers(fileHasExif ? fromFile.exif : readWithExiv2(tiff).exif))
                object.emplace_back(std::move(name), std::move(value));
        }
        if (contents.hasTiffThumbnail)
            object.emplace_back("TIFFThumbnail", "");
        if (contents.hasJpegThumbnail)
            object.emplace_back("JPEGThumbnail", "");

        if (members.empty()) {
            if (!fromFile.error.isEmpty() && !block)
                qCWarning(lcExif).noquote() << "Error extracting EXIF data: " + fromFile.error;
            else
                qCInfo(lcExif) << "No EXIF data found in image";
            return std::nullopt;
        }
        return QString::fromStdString(members.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception &e) {
        qCWarning(lcExif).noquote() << "Error extracting EXIF data: " + errorText(e);
    } catch (...) {
        qCWarning(lcExif).noquote() << "Error extracting EXIF data: Unknown error";
    }
    return std::nullopt;
}
