#pragma once

#include "entities/analysis_batch_entity.h"
#include "entities/analysis_question_entity.h"
#include "entities/analysis_result_entity.h"
#include "entities/feature_entity.h"
#include "entities/feature_photo_counts.h"
#include "entities/photo_entity.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace SQLite {
class Database;
}

// All local data in one SQLite file, schema version 11. Every call runs on
// the GUI thread; statements bind their values, nothing is spliced into SQL.
class DatabaseService
{
public:
    static constexpr int kSchemaVersion = 11;
    static constexpr const char *kFileName = "vistaline_features.db";
    // How long a statement waits while another process writes the file.
    static constexpr int kBusyTimeoutMs = 5000;

    enum class Access {
        ReadWrite,
        // The existing file, opened for reading only: no schema step, no
        // banner, and every write fails. A worker thread reads through a
        // connection of this kind of its own, never the GUI thread's.
        ReadOnly,
    };

    explicit DatabaseService(QString databasesDir, Access access = Access::ReadWrite);
    ~DatabaseService();
    DatabaseService(const DatabaseService &) = delete;
    DatabaseService &operator=(const DatabaseService &) = delete;

    // Opens the database on the first call and keeps it open.
    SQLite::Database &database();
    QString getDatabasePath() const;
    QString databasesDir() const { return _databasesDir; }

    void insertFeatures(const QList<FeatureEntity> &features);
    QList<FeatureEntity> getAllFeatures();
    std::optional<FeatureEntity> getFeature(qint64 layerId, qint64 primaryId);
    QList<FeatureEntity> getFeaturesForLayer(qint64 layerId);
    qint64 getFeatureCount();

    void insertPhotos(const QList<PhotoEntity> &photos);
    QList<PhotoEntity> getAllPhotos();
    // The layer's photos in the order getAllPhotos returns them.
    QList<PhotoEntity> getPhotosForLayer(qint64 layerId);
    std::optional<PhotoEntity> getPhoto(qint64 attachmentId);
    QList<PhotoEntity> getPhotosForFeature(qint64 layerId, qint64 primaryId);
    QList<PhotoEntity> getUnanalyzedPhotos(const std::optional<QString> &fieldName, qint64 layerId);
    // For every feature that has photos: how many, and how many of them have
    // a non-empty duplicate list (as PhotoEntity reads it). One pass over the
    // photos instead of one query per feature.
    QList<FeaturePhotoCounts> getPhotoCountsByFeature();
    int updatePhotoFingerprint(qint64 attachmentId, const std::optional<QString> &fingerprint);
    int updatePhotoDuplicates(qint64 attachmentId, const QList<qint64> &duplicateIds);
    int updatePhotoExifData(qint64 attachmentId, const QString &exifJson);
    void clearAllDuplicates();
    qint64 getPhotoCount();

    // Many fingerprint / duplicate updates in one transaction (duplicate
    // detection stores each phase at once).
    void updatePhotoFingerprints(const QList<std::pair<qint64, QString>> &fingerprints);
    void updatePhotoDuplicatesBatch(const QList<std::pair<qint64, QList<qint64>>> &duplicates);

    // Insert or replace on (layer, field, label), as the stored data has
    // always been written. New questions from users go through addQuestion.
    qint64 insertQuestion(const AnalysisQuestionEntity &question);
    // Inserts a new question and returns its id. A label that its layer and
    // field already have is refused with DuplicateQuestionLabelError and
    // nothing is stored, so the existing question keeps its id and answers.
    qint64 addQuestion(const AnalysisQuestionEntity &question);
    // Whether another question of the layer and field has this label
    // (exactly, as stored); the question with id exceptId does not count.
    bool questionLabelExists(qint64 layerId, const QString &fieldName, const QString &label,
                             std::optional<qint64> exceptId = std::nullopt);
    int updateQuestion(const AnalysisQuestionEntity &question);
    int deleteQuestion(qint64 id);
    QList<AnalysisQuestionEntity> getQuestionsForLayerAndField(qint64 layerId, const QString &fieldName);
    QList<AnalysisQuestionEntity> getAllQuestions();
    qint64 getAnalysisQuestionCount();

    void insertResults(const QList<AnalysisResultEntity> &results);
    QList<AnalysisResultEntity> getResultsForPhoto(qint64 attachmentId);
    // The answers of every photo of the layer in one query: by attachment
    // id, then question id, then in the order they were stored, so that of
    // several answers of a photo to one question the newest comes last.
    QList<AnalysisResultEntity> getResultsForLayer(qint64 layerId);
    qint64 getAnalysisResultCount();
    qint64 insertBatch(const AnalysisBatchEntity &batch);
    int updateBatch(const AnalysisBatchEntity &batch);
    // The ids of the batch records whose status is `status`, oldest first.
    QList<qint64> getBatchIdsWithStatus(const QString &status);
    // Sets the status of the batch `id` if it is still `from`; returns
    // whether it was.
    bool changeBatchStatus(qint64 id, const QString &from, const QString &to);

    void clearAllData();

    // Raises AppError naming the first fault when SQLite's quick check finds
    // the file damaged, so that a command over the whole store fails instead
    // of working around a page it never reads.
    void requireIntact();

private:
    void _initDatabase();
    void _onCreate(SQLite::Database &db);
    // Copies the file of an older schema beside it ("{path}.v{version}.bak")
    // before the upgrade drops its tables; throws AppError if it cannot.
    void _keepCopyBeforeUpgrade(const QString &path, int version);
    void _onUpgrade(SQLite::Database &db, int oldVersion, int newVersion);
    // Creates, as at creation, the tables (and the index) that are missing,
    // leaving the others as they are.
    void _createMissingTables(SQLite::Database &db);
    void _dropAllTables(SQLite::Database &db);

    QString _databasesDir;
    Access _access = Access::ReadWrite;
    std::unique_ptr<SQLite::Database> _db;
};
