#pragma once

#include "entities/feature_photo_counts.h"
#include "entities/photo_entity.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace SQLite {
class Database;
}

// The photo rows of the database, over its one connection; DatabaseService
// hands its calls of this table here.
class PhotoStore
{
public:
    explicit PhotoStore(SQLite::Database &db)
        : _db(db)
    {
    }

    void insertPhotos(const QList<PhotoEntity> &photos);
    QList<PhotoEntity> getAllPhotos();
    // The layer's photos in the order getAllPhotos returns them.
    QList<PhotoEntity> getPhotosForLayer(qint64 layerId);
    std::optional<PhotoEntity> getPhoto(qint64 attachmentId);
    QList<PhotoEntity> getPhotosForFeature(qint64 layerId, qint64 primaryId);
    // For every feature that has photos: how many, and how many of them have
    // a non-empty duplicate list (as PhotoEntity reads it). One pass over the
    // photos instead of one query per feature.
    QList<FeaturePhotoCounts> getPhotoCountsByFeature();
    QList<PhotoEntity> getUnanalyzedPhotos(const std::optional<QString> &fieldName, qint64 layerId);
    int updatePhotoFingerprint(qint64 attachmentId, const std::optional<QString> &fingerprint);
    int updatePhotoDuplicates(qint64 attachmentId, const QList<qint64> &duplicateIds);
    int updatePhotoExifData(qint64 attachmentId, const QString &exifJson);
    // Many fingerprint / duplicate updates in one transaction (duplicate
    // detection stores each phase at once).
    void updatePhotoFingerprints(const QList<std::pair<qint64, QString>> &fingerprints);
    void updatePhotoDuplicatesBatch(const QList<std::pair<qint64, QList<qint64>>> &duplicates);
    void clearAllDuplicates();
    qint64 getPhotoCount();

private:
    SQLite::Database &_db;
};
