#include "services/storage_service.h"

#include "base/app_error.h"
#include "platform/logging.h"
#include "services/photo_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace {

const QString kPhotoSuffix = QStringLiteral(".jpg");

// Direct entries only; symlinks to files count as files, as a listing that
// follows links sees them. The suffix match is case-sensitive on purpose.
QFileInfoList photoFiles(const QString &directory)
{
    const QDir dir(directory);
    if (!dir.isReadable())
        throw AppError(QStringLiteral("Cannot list the photos directory: %1").arg(directory));
    QFileInfoList photos;
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
        if (entry.isFile() && entry.filePath().endsWith(kPhotoSuffix, Qt::CaseSensitive))
            photos.append(entry);
    }
    return photos;
}

// A full disk often comes back without a text of its own ("Unknown
// error"), so it is named plainly.
QString diskErrorText(const QFileDevice &file)
{
    const QStorageInfo storage(QFileInfo(file.fileName()).absolutePath());
    if (storage.isValid() && storage.isReady() && storage.bytesAvailable() == 0)
        return QStringLiteral("The disk is full");
    return file.errorString();
}

} // namespace

StorageService::StorageService(QString documentsDir)
    : _documentsDir(std::move(documentsDir))
{
}

QString StorageService::getPhotosDirectory()
{
    if (_photosDir)
        return *_photosDir;
    if (_documentsDir.isEmpty())
        throw AppError(QStringLiteral("No documents directory is available"));

    const QString path = QDir(_documentsDir).filePath(QStringLiteral("photos"));
    if (!QFileInfo(path).isDir()) {
        if (!QDir().mkpath(path))
            throw AppError(QStringLiteral("Could not create photos directory at: %1").arg(path));
        qCInfo(lcStorage).noquote() << QStringLiteral("Created photos directory at: %1").arg(path);
    }
    _photosDir = path;
    Logging::printBanner(QStringLiteral("Photos storage: ") + path);
    return path;
}

QString StorageService::getPhotoPath(qint64 attachmentId)
{
    return QDir(getPhotosDirectory()).filePath(QString::number(attachmentId) + kPhotoSuffix);
}

QString StorageService::savePhotoFile(qint64 attachmentId, const QByteArray &bytes)
{
    auto file = beginPhotoFile(attachmentId);
    if (file->write(bytes) != bytes.size())
        throw AppError(QStringLiteral("Could not write photo file %1: %2").arg(file->fileName(), file->errorString()));
    return commitPhotoFile(*file);
}

std::unique_ptr<PhotoFile> StorageService::beginPhotoFile(qint64 attachmentId)
{
    const QString path = getPhotoPath(attachmentId);
    // Written into a temporary file beside the target and renamed on commit,
    // so readers only ever see a complete file under the name.
    auto file = std::make_unique<PhotoFile>(path);
    file->setDirectWriteFallback(false);
    if (!file->open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("Could not write photo file %1: %2").arg(path, file->errorString()));
    return file;
}

QString StorageService::commitPhotoFile(PhotoFile &file)
{
    const QString path = file.fileName();
    const qint64 accepted = file.acceptedBytes();
    // QSaveFile's commit would rename the file even when the last buffered
    // bytes could not be written as it closed (a full disk): so every byte
    // is pushed out here first, and the file on disk must hold all of them.
    // On failure the temporary file goes with the object; the photo already
    // under the name stays.
    const auto refuse = [&](const QString &reason) {
        file.cancelWriting();
        throw AppError(QStringLiteral("Could not write photo file %1: %2").arg(path, reason));
    };
    if (!file.isOpen())
        refuse(file.errorString());
    if (!file.flush())
        refuse(diskErrorText(file));
    if (const qint64 onDisk = file.size(); onDisk != accepted)
        refuse(
            QStringLiteral("%1 of %2 bytes reached the disk").arg(QString::number(onDisk), QString::number(accepted)));
    if (!file.commit())
        refuse(diskErrorText(file));
    qCInfo(lcStorage).noquote()
        << QStringLiteral("Saved photo file: %1 (%2 bytes)").arg(path, QString::number(accepted));
    return path;
}

int StorageService::getPhotoFileCount()
{
    try {
        const QString directory = getPhotosDirectory();
        if (!QFileInfo(directory).isDir())
            return 0;
        return static_cast<int>(photoFiles(directory).size());
    } catch (const std::exception &error) {
        qCCritical(lcStorage).noquote() << QStringLiteral("Error counting photo files: %1").arg(errorText(error));
        return 0;
    }
}

int StorageService::clearAllPhotos()
{
    // A failure is raised, not turned into a count: a caller that reported
    // "0 photo files deleted" would tell the user the files are gone.
    int deleted = 0;
    try {
        const QString directory = getPhotosDirectory();
        if (!QFileInfo(directory).isDir())
            return 0;
        for (const QFileInfo &photo : photoFiles(directory)) {
            QFile file(photo.filePath());
            if (!file.remove()) {
                throw AppError(QStringLiteral("Could not delete %1: %2 (%3 photo files were deleted before)")
                                   .arg(photo.filePath(), file.errorString(), QString::number(deleted)));
            }
            ++deleted;
        }
        qCInfo(lcStorage).noquote() << QStringLiteral("Deleted %1 photo files").arg(deleted);
        return deleted;
    } catch (const std::exception &error) {
        qCCritical(lcStorage).noquote() << QStringLiteral("Error clearing photos: %1").arg(errorText(error));
        throw;
    }
}
