#include "services/storage_service.h"

#include "platform/logging.h"
#include "utils/app_error.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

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

std::unique_ptr<QSaveFile> StorageService::beginPhotoFile(qint64 attachmentId)
{
    const QString path = getPhotoPath(attachmentId);
    // QSaveFile writes into a temporary file beside the target and renames it
    // on commit, so readers only ever see a complete file under the name.
    auto file = std::make_unique<QSaveFile>(path);
    file->setDirectWriteFallback(false);
    if (!file->open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("Could not write photo file %1: %2").arg(path, file->errorString()));
    return file;
}

QString StorageService::commitPhotoFile(QSaveFile &file)
{
    const QString path = file.fileName();
    const qint64 size = file.size();
    if (!file.commit())
        throw AppError(QStringLiteral("Could not write photo file %1: %2").arg(path, file.errorString()));
    qCInfo(lcStorage).noquote() << QStringLiteral("Saved photo file: %1 (%2 bytes)").arg(path, QString::number(size));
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
