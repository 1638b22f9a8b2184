/*
 * Runs the SQL of the photos table on the shared connection, each statement inside translated.
 * Reads map rows to PhotoEntity through readAll or readFirst. The single-row updates return the
 * number of rows changed. The batch updates reuse one prepared statement inside one transaction.
 * getPhotoCountsByFeature folds the photo rows into per-feature counts in one ordered scan.
 */
#include "services/photo_store.h"

#include "platform/logging.h"
#include "services/sql_rows.h"

#include <SQLiteCpp/SQLiteCpp.h>

using namespace SqlRows;

void PhotoStore::insertPhotos(const QList<PhotoEntity> &photos)
{
    translated([&] { insertOrReplaceAll(_db, "photos", photos); });
    // The log reports photos.size(), the number handed in, not a count of rows the statement
    // changed.
    qCInfo(lcDatabase).noquote() << QStringLiteral("Inserted %1 photos").arg(photos.size());
}

QList<PhotoEntity> PhotoStore::getAllPhotos()
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT * FROM photos");
        return readAll<PhotoEntity>(statement);
    });
}

QList<PhotoEntity> PhotoStore::getPhotosForLayer(qint64 layerId)
{
    return translated([&] {
        // Ascending attachmentId gives callers a fixed order within the layer.
        SQLite::Statement statement(_db, "SELECT * FROM photos WHERE layer_id = ? ORDER BY attachmentId ASC");
        statement.bind(1, static_cast<int64_t>(layerId));
        return readAll<PhotoEntity>(statement);
    });
}

std::optional<PhotoEntity> PhotoStore::getPhoto(qint64 attachmentId)
{
    return translated([&]() -> std::optional<PhotoEntity> {
        SQLite::Statement statement(_db, "SELECT * FROM photos WHERE attachmentId = ?");
        statement.bind(1, static_cast<int64_t>(attachmentId));
        // The result is empty when no photo has this attachmentId.
        return readFirst<PhotoEntity>(statement);
    });
}

QList<PhotoEntity> PhotoStore::getPhotosForFeature(qint64 layerId, qint64 primaryId)
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT * FROM photos WHERE layer_id = ? AND primary_id = ?");
        statement.bind(1, static_cast<int64_t>(layerId));
        statement.bind(2, static_cast<int64_t>(primaryId));
        return readAll<PhotoEntity>(statement);
    });
}

QList<FeaturePhotoCounts> PhotoStore::getPhotoCountsByFeature()
{
    return translated([&] {
        // Ordering by layer and primary id makes each feature's photos consecutive, which the fold
        // below depends on: a new entry starts only when the key differs from the last entry's.
        SQLite::Statement statement(
            _db, "SELECT layer_id, primary_id, duplicates FROM photos ORDER BY layer_id, primary_id");
        QList<FeaturePhotoCounts> counts;
        while (statement.executeStep()) {
            const qint64 layerId = statement.getColumn(0).getInt64();
            const qint64 primaryId = statement.getColumn(1).getInt64();
            // Example: rows with keys (1,7), (1,7), (1,9) give two entries, (1,7) with photos 2
            // and (1,9) with photos 1.
            if (counts.isEmpty() || counts.last().layerId != layerId || counts.last().primaryId != primaryId)
                counts.append(FeaturePhotoCounts{layerId, primaryId, 0, 0});
            FeaturePhotoCounts &entry = counts.last();
            ++entry.photos;
            const SQLite::Column duplicates = statement.getColumn(2);
            // A NULL column, a text that parseDuplicatesText cannot read and an empty list all
            // leave withDuplicates unchanged; only a non-empty id list counts.
            if (!duplicates.isNull()) {
                const std::optional<QList<qint64>> ids = parseDuplicatesText(QString::fromUtf8(duplicates.getText()));
                if (ids && !ids->isEmpty())
                    ++entry.withDuplicates;
            }
        }
        return counts;
    });
}

QList<PhotoEntity> PhotoStore::getUnanalyzedPhotos(const std::optional<QString> &fieldName, qint64 layerId)
{
    // The SQL is assembled before binding so that the placeholders match whether or not fieldName
    // is given.
    std::string sql = "SELECT * FROM photos WHERE layer_id = ? AND description IS NOT NULL";
    // The given fieldName is compared with the photo's description column.
    if (fieldName)
        sql += " AND description = ?";
    // A photo is left out as soon as any question of this layer has a result row naming it; one
    // answered question is enough to exclude it.
    sql += " AND NOT EXISTS (SELECT 1 FROM analysis_results"
           " INNER JOIN analysis_questions ON analysis_results.question_id = analysis_questions.id"
           " WHERE analysis_results.attachment_id = photos.attachmentId AND analysis_questions.layer_id = ?)";
    return translated([&] {
        SQLite::Statement statement(_db, sql);
        // index advances with each bind, so the second layerId lands on the subquery's
        // placeholder: at 2 without a field name and at 3 with one.
        int index = 1;
        statement.bind(index++, static_cast<int64_t>(layerId));
        if (fieldName)
            statement.bind(index++, utf8(*fieldName));
        statement.bind(index++, static_cast<int64_t>(layerId));
        return readAll<PhotoEntity>(statement);
    });
}

int PhotoStore::updatePhotoFingerprint(qint64 attachmentId, const std::optional<QString> &fingerprint)
{
    return translated([&] {
        SQLite::Statement statement(_db, "UPDATE photos SET fingerprint = ? WHERE attachmentId = ?");
        // Here the fingerprint may be empty; toRowValue and bindValue carry it to the statement,
        // unlike the batch update, which always binds text.
        bindValue(statement, 1, toRowValue(fingerprint));
        statement.bind(2, static_cast<int64_t>(attachmentId));
        // exec returns the number of rows changed, 0 when no photo has the attachmentId.
        return statement.exec();
    });
}

int PhotoStore::updatePhotoDuplicates(qint64 attachmentId, const QList<qint64> &duplicateIds)
{
    return translated([&] {
        SQLite::Statement statement(_db, "UPDATE photos SET duplicates = ? WHERE attachmentId = ?");
        // An empty list is still written through duplicatesText and never as NULL;
        // clearAllDuplicates is what sets NULL.
        statement.bind(1, utf8(duplicatesText(duplicateIds)));
        statement.bind(2, static_cast<int64_t>(attachmentId));
        return statement.exec();
    });
}

int PhotoStore::updatePhotoExifData(qint64 attachmentId, const QString &exifJson)
{
    return translated([&] {
        SQLite::Statement statement(_db, "UPDATE photos SET exif_data = ? WHERE attachmentId = ?");
        statement.bind(1, utf8(exifJson));
        statement.bind(2, static_cast<int64_t>(attachmentId));
        return statement.exec();
    });
}

void PhotoStore::updatePhotoFingerprints(const QList<std::pair<qint64, QString>> &fingerprints)
{
    translated([&] {
        SQLite::Database &db = _db;
        // The Transaction rolls back in its destructor if a statement throws before commit, so a
        // failed batch leaves none of its fingerprints stored.
        SQLite::Transaction transaction(db);
        SQLite::Statement statement(db, "UPDATE photos SET fingerprint = ? WHERE attachmentId = ?");
        for (const auto &[attachmentId, fingerprint] : fingerprints) {
            // reset lets the one prepared statement run again with new bindings for each pair. An
            // attachmentId with no row changes nothing and is not reported.
            statement.reset();
            statement.bind(1, utf8(fingerprint));
            statement.bind(2, static_cast<int64_t>(attachmentId));
            statement.exec();
        }
        transaction.commit();
    });
}

void PhotoStore::updatePhotoDuplicatesBatch(const QList<std::pair<qint64, QList<qint64>>> &duplicates)
{
    translated([&] {
        SQLite::Database &db = _db;
        // Same pattern as updatePhotoFingerprints: either all pairs are stored or none are.
        SQLite::Transaction transaction(db);
        SQLite::Statement statement(db, "UPDATE photos SET duplicates = ? WHERE attachmentId = ?");
        for (const auto &[attachmentId, ids] : duplicates) {
            statement.reset();
            statement.bind(1, utf8(duplicatesText(ids)));
            statement.bind(2, static_cast<int64_t>(attachmentId));
            statement.exec();
        }
        transaction.commit();
    });
}

void PhotoStore::clearAllDuplicates()
{
    // One statement sets every photo's duplicates to NULL, which getPhotoCountsByFeature reads as
    // having no duplicates.
    translated([&] { _db.exec("UPDATE photos SET duplicates = NULL"); });
    qCInfo(lcDatabase) << "Cleared all duplicate relationships";
}

qint64 PhotoStore::getPhotoCount()
{
    // Counts every photo row, whatever its layer.
    return translated([&] { return readCount(_db, "SELECT COUNT(*) FROM photos"); });
}
