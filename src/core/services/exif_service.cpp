/*
 * Turns a photo file's bytes into the stored EXIF text, a compact JSON object, and lets a photo
 * without that text get it once from its file. withStoredExif reads the file on a worker, hands
 * the bytes to extractExifData (another worker) and writes the result through the lazily called
 * database accessor. _extract does the decoding: it decodes the TIFF block found by
 * TiffBlockLocator, falls back to Exiv2's re-encoded EXIF, then appends maker-note members and
 * thumbnail markers. Every exception stops inside this file and is only logged.
 */
#include "services/exif_service.h"

#include "base/app_error.h"
#include "base/local_file.h"
#include "base/work_pool.h"
#include "exif/exiv2_reading.h"
#include "exif/tiff_block_locator.h"
#include "exif/tiff_exif_decoder.h"
#include "platform/logging.h"
#include "services/database_service.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Exiv2 log callback the constructor installs: debug messages stay at debug level, every other
// level is logged as a warning.
void logExiv2(Exiv2Reading::LogLevel level, const QString &text)
{
    if (level == Exiv2Reading::LogLevel::Debug)
        qCDebug(lcExif).noquote() << "Exiv2:" << text;
    else
        qCWarning(lcExif).noquote() << "Exiv2:" << text;
}

// Exiv2's EXIF written back out as a TIFF block.
QByteArray encodedBlock(const Exiv2Reading &reading)
{
    QString failure;
    QByteArray block = reading.encodedBlock(failure);
    // The block is returned whether or not a failure was reported, so the caller decodes whatever
    // Exiv2 managed to write.
    if (!failure.isEmpty())
        qCDebug(lcExif).noquote() << "Exiv2 could not write the EXIF it read:" << failure;
    return block;
}

std::vector<std::pair<std::string, std::string>> makerNoteMembers(const Exiv2Reading &reading)
{
    QStringList skipped;
    // Undecodable maker tags are only named at debug level; the members that decoded are still
    // returned.
    auto members = reading.makerNoteMembers(skipped);
    for (const QString &reason : skipped)
        qCDebug(lcExif).noquote() << "Skipped an undecodable maker tag:" << reason;
    return members;
}

} // namespace

ExifService::ExifService(DatabaseAccess database)
    : _database(std::move(database))
{
    Exiv2Reading::initialise(&logExiv2);
}

QCoro::Task<PhotoEntity> ExifService::withStoredExif(PhotoEntity photo, QString path) const
{
    // A photo that already has EXIF, or has no existing file, returns at once without any worker
    // work.
    if (photo.hasExifData() || path.isEmpty() || !QFileInfo::exists(path))
        co_return photo;
    // Taken before the first co_await and checked after each one, because the service can be
    // destroyed while this coroutine is suspended.
    const std::weak_ptr<const int> alive = _lifetime;
    try {
        // Photos are megabytes: the file is read on a worker too.
        QCoro::Task<QByteArray> reading = WorkPool::run([path] {
            QString reason;
            std::optional<QByteArray> bytes = LocalFile::read(path, LocalFile::kMaxPhotoBytes, reason);
            // The failure is thrown on the worker, comes out of the co_await below and is caught
            // there, so the photo comes back unchanged.
            if (!bytes)
                throw AppError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
            return std::move(*bytes);
        });
        const QByteArray bytes = co_await reading;
        if (alive.expired())
            co_return photo;
        QCoro::Task<std::optional<QString>> extracting = extractExifData(bytes);
        const std::optional<QString> exif = co_await extracting;
        if (alive.expired() || !exif)
            co_return photo;
        // An empty accessor (the constructor's default) means the EXIF is set only on the returned
        // copy.
        if (_database)
            _database().updatePhotoExifData(photo.attachmentId, *exif);
        photo.exifData = *exif;
    } catch (const std::exception &e) {
        qCDebug(lcExif).noquote() << "Error extracting EXIF data: " + errorText(e);
    } catch (...) {
        qCDebug(lcExif).noquote() << "Error extracting EXIF data: Unknown error";
    }
    co_return photo;
}

QCoro::Task<std::optional<QString>> ExifService::extractExifData(QByteArray bytes) const
{
    // The task is a named local: GCC 12 destroys temporaries of a co_await
    // full-expression twice.
    QCoro::Task<std::optional<QString>> extracting = WorkPool::run([bytes] { return _extract(bytes); });
    co_return co_await extracting;
}

std::optional<QString> ExifService::extractExifDataSync(const QByteArray &bytes) const
{
    return _extract(bytes);
}

std::optional<QString> ExifService::_extract(const QByteArray &bytes)
{
    try {
        // Bytes in no recognised container end here, before Exiv2 is run.
        if (TiffBlockLocator::containerOf(bytes) == ImageContainer::Unknown) {
            qCInfo(lcExif) << "No EXIF data found in image";
            return std::nullopt;
        }

        const std::optional<TiffBlock> block = TiffBlockLocator::locate(bytes);
        if (block && block->recovered)
            qCDebug(lcExif) << "EXIF block found past a damaged container structure";
        // Exiv2 reads the whole file as well; its reading is the fallback when the block gives no
        // members and the source of the maker-note tags.
        const Exiv2Reading fromFile = Exiv2Reading::read(bytes);
        if (!fromFile.error().isEmpty())
            qCDebug(lcExif).noquote() << "Exiv2 could not read the file:" << fromFile.error();

        TiffExifContents contents;
        QByteArray tiff;
        if (block) {
            tiff = block->data;
            contents = TiffExifDecoder::decode(tiff);
        }
        // Own decoding comes first; Exiv2's EXIF is written back out as TIFF and decoded the same
        // way only when that gives nothing.
        if (contents.members.empty() && fromFile.hasExif()) {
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
        // Without EXIF from the whole file, Exiv2 re-reads just the TIFF block, e.g. one the
        // locator found past a damaged container.
        if (members.contains("EXIF MakerNote")) {
            const bool fileHasExif = fromFile.hasExif();
            for (auto &[name, value] : makerNoteMembers(fileHasExif ? fromFile : Exiv2Reading::read(tiff)))
                object.emplace_back(std::move(name), std::move(value));
        }
        // Thumbnails are marked by name only, with an empty value.
        if (contents.hasTiffThumbnail)
            object.emplace_back("TIFFThumbnail", "");
        if (contents.hasJpegThumbnail)
            object.emplace_back("JPEGThumbnail", "");

        if (members.empty()) {
            // Warned only when Exiv2 failed and no block was located; otherwise the file simply
            // has no EXIF.
            if (!fromFile.error().isEmpty() && !block)
                qCWarning(lcExif).noquote() << "Error extracting EXIF data: " + fromFile.error();
            else
                qCInfo(lcExif) << "No EXIF data found in image";
            return std::nullopt;
        }
        // No indentation, non-ASCII kept as UTF-8, and invalid UTF-8 replaced instead of making
        // dump throw.
        return QString::fromStdString(members.dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception &e) {
        qCWarning(lcExif).noquote() << "Error extracting EXIF data: " + errorText(e);
    } catch (...) {
        qCWarning(lcExif).noquote() << "Error extracting EXIF data: Unknown error";
    }
    // Reached only after one of the handlers above logged an exception.
    return std::nullopt;
}
