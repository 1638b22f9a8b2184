#pragma once

#include "entities/analysis_batch_entity.h"
#include "entities/photo_entity.h"
#include "utils/json_schema_generator.h"

#include <QList>
#include <QString>

#include <qcorotask.h>

#include <functional>
#include <optional>

class ConfigService;
class DatabaseService;
class OpenRouterService;
class StorageService;

// Runs the language-model analysis of photos: one photo with its answers
// stored, a preview that stores nothing, and batches over a layer with a
// batch record, progress and cancellation.
class AnalysisService
{
public:
    // (number of photos analysed so far + 1, photos selected, message)
    using Progress = std::function<void(qint64 current, qint64 total, const QString &message)>;

    AnalysisService(DatabaseService &database, StorageService &storage, OpenRouterService &openRouter,
                    ConfigService &config);

    // The number of answers stored.
    QCoro::Task<int> analyzeSinglePhoto(qint64 attachmentId, QString modelId);
    // The answers by question id, in question order; nothing is stored.
    QCoro::Task<AnswerMap> testPhotoAnalysis(qint64 attachmentId, QString modelId);
    // fieldName nullopt: every photo field of the layer. Per-photo failures
    // are logged and skipped; the final batch record is returned.
    QCoro::Task<AnalysisBatchEntity> analyzeBatch(std::optional<QString> fieldName, qint64 layerId, QString modelId,
                                                  Progress onProgress, bool onlyUnanalyzed);
    // Asks the running batch to stop before its next photo.
    void cancelBatch();

private:
    QCoro::Task<AnswerMap> _analyze(qint64 attachmentId, QString modelId, bool preview);
    QList<PhotoEntity> _getPhotosForLayerAndField(qint64 layerId, const std::optional<QString> &fieldName);

    DatabaseService &_database;
    StorageService &_storage;
    OpenRouterService &_openRouter;
    ConfigService &_config;
    bool _cancelRequested = false;
};
