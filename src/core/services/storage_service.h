#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class PhotoFile;

// The photo folder: one file "{attachmentId}.jpg" per photo.
class StorageService
{
public:
    explicit StorageService(QString documentsDir);

    // Creates the folder when missing; remembered for the rest of the run.
    QString getPhotosDirectory();
    // Writes through a temporary file in the folder and renames it, so a
    // failed write never leaves a truncated file under the photo's name.
    QString savePhotoFile(qint64 attachmentId, const QByteArray &bytes);
    QString getPhotoPath(qint64 attachmentId);
    int getPhotoFileCount();
    // The number of files deleted. A failure is logged SEVERE and raised
    // (files deleted before it stay deleted), never reported as a count.
    int clearAllPhotos();

    // Streaming form of savePhotoFile for downloads: write chunks to the
    // returned file, then commitPhotoFile (logs like savePhotoFile and
    // returns the path). Dropping the file without commit leaves nothing.
    // The commit throws AppError, and leaves the stored photo as it was,
    // unless every byte written reached the disk.
    std::unique_ptr<PhotoFile> beginPhotoFile(qint64 attachmentId);
    QString commitPhotoFile(PhotoFile &file);

private:
    QString _documentsDir;
    std::optional<QString> _photosDir;
};
