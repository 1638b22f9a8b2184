#include "services/analysis_service.h"

#include "platform/logging.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/openrouter_service.h"
#include "services/storage_service.h"
#include "utils/app_error.h"

#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {

// The record as written while the run goes on.
AnalysisBatchEntity withCount(const AnalysisBatchEntity &batch, qint64 photosAnalyzed)
{
    AnalysisBatchEntity::Changes changes;
    changes.photosAnalyzed = photosAnalyzed;
    return batch.copyWith(changes);
}

// The record as written when the run ends; count nullopt keeps the record's.
AnalysisBatchEntity finished(const AnalysisBatchEntity &batch, const QString &status,
                             std::optional<qint64> photosAnalyzed = std::nullopt)
{
    AnalysisBatchEntity::Changes changes;
    changes.photosAnalyzed = photosAnalyzed;
    changes.status = status;
    changes.completedAt = LocalDateTime::now();
    return batch.copyWith(changes);
}

} // namespace

AnalysisService::AnalysisService(DatabaseService &database, StorageService &storage, OpenRouterService &openRouter,
                                 ConfigService &config)
    : _database(database)
    , _storage(storage)
    , _openRouter(openRouter)
    , _config(config)
{
}

QCoro::Task<AnswerMap> AnalysisService::_analyze(qint64 attachmentId, QString modelId, bool preview)
{
    const std::optional<PhotoEntity> photo = _database.getPhoto(attachmentId);
    if (!photo)
        throw AppError(QStringLiteral("Photo not found: %1").arg(attachmentId));

    const QString fieldName = photo->description.value_or(QString());
    if (fieldName.isEmpty())
        throw AppError(QStringLiteral("Photo is not linked to a field"));

    const QList<AnalysisQuestionEntity> questions = _database.getQuestionsForLayerAndField(photo->layerId, fieldName);
    if (questions.isEmpty()) {
        throw AppError(QStringLiteral("No questions configured for layer %1, field %2")
                           .arg(QString::number(photo->layerId), fieldName));
    }

    const QString path = _storage.getPhotoPath(attachmentId);
    if (!QFileInfo(path).isFile())
        throw AppError(QStringLiteral("Photo file not found: %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("Failed to read photo file %1: %2").arg(path, file.errorString()));
    QByteArray imageBytes = file.readAll();
    file.close();

    const QString apiKey = co_await _config.getActiveApiKey();
    if (apiKey.isEmpty())
        throw AppError(QStringLiteral("OpenRouter API key not configured"));

    const QString prompt = JsonSchemaGenerator::generatePrompt(questions);
    const nlohmann::ordered_json schema = JsonSchemaGenerator::generateSchema(questions);

    qCInfo(lcAnalysis).noquote() << (preview ? QStringLiteral("Testing photo analysis with %1 questions")
                                             : QStringLiteral("Analyzing photo with %1 questions"))
                                        .arg(questions.size());

    const nlohmann::ordered_json reply =
        co_await _openRouter.analyzePhoto(apiKey, schema, modelId, std::move(imageBytes), prompt);
    co_return JsonSchemaGenerator::parseResponse(reply, questions);
}

QCoro::Task<int> AnalysisService::analyzeSinglePhoto(qint64 attachmentId, QString modelId)
{
    qCInfo(lcAnalysis).noquote()
        << QStringLiteral("Starting analysis for photo %1 with model %2").arg(QString::number(attachmentId), modelId);

    const AnswerMap answers = co_await _analyze(attachmentId, modelId, false);

    QList<AnalysisResultEntity> results;
    results.reserve(answers.size());
    for (const auto &[questionId, answer] : answers) {
        AnalysisResultEntity result;
        result.attachmentId = attachmentId;
        result.questionId = questionId;
        result.modelId = modelId;
        result.answer = answer;
        result.confidence = std::nullopt;
        result.analyzedAt = LocalDateTime::now();
        results.append(result);
    }
    _database.insertResults(results);

    qCInfo(lcAnalysis).noquote() << QStringLiteral("Successfully analyzed photo with %1 answers").arg(results.size());
    co_return static_cast<int>(results.size());
}

QCoro::Task<AnswerMap> AnalysisService::testPhotoAnalysis(qint64 attachmentId, QString modelId)
{
    qCInfo(lcAnalysis).noquote() << QStringLiteral("Testing analysis for photo %1 with model %2 (preview mode)")
                                        .arg(QString::number(attachmentId), modelId);

    AnswerMap answers = co_await _analyze(attachmentId, modelId, true);

    qCInfo(lcAnalysis).noquote() << QStringLiteral("Test completed with %1 answers (not saved)").arg(answers.size());
    co_return answers;
}

QList<PhotoEntity> AnalysisService::_getPhotosForLayerAndField(qint64 layerId, const std::optional<QString> &fieldName)
{
    QList<PhotoEntity> selected;
    for (const PhotoEntity &photo : _database.getAllPhotos()) {
        if (photo.layerId != layerId || !photo.description || photo.description->isEmpty())
            continue;
        if (fieldName && *photo.description != *fieldName)
            continue;
        selected.append(photo);
    }
    return selected;
}

void AnalysisService::cancelBatch()
{
    _cancelRequested = true;
    qCInfo(lcAnalysis).noquote() << QStringLiteral("Batch analysis cancellation requested");
    // The photo under way does not sit out a pause of the client (a
    // server's retry-after may be minutes): it ends now, unanswered.
    _openRouter.cancel();
}

QCoro::Task<AnalysisBatchEntity> AnalysisService::analyzeBatch(std::optional<QString> fieldName, qint64 layerId,
                                                               QString modelId, Progress onProgress,
                                                               bool onlyUnanalyzed)
{
    _cancelRequested = false;
    qCInfo(lcAnalysis).noquote() << QStringLiteral("Starting batch analysis for layer %1, field: %2")
                                        .arg(QString::number(layerId), fieldName.value_or(QStringLiteral("all")));

    AnalysisBatchEntity batch;
    batch.layerId = layerId;
    batch.fieldName = fieldName;
    batch.modelId = modelId;
    batch.photosAnalyzed = 0;
    batch.startedAt = LocalDateTime::now();
    batch.completedAt = std::nullopt;
    batch.status = QStringLiteral("running");
    const qint64 batchId = _database.insertBatch(batch);
    AnalysisBatchEntity::Changes withId;
    withId.id = batchId;
    const AnalysisBatchEntity inserted = batch.copyWith(withId);

    std::exception_ptr failure;
    try {
        const QList<PhotoEntity> photos = onlyUnanalyzed ? _database.getUnanalyzedPhotos(fieldName, layerId)
                                                         : _getPhotosForLayerAndField(layerId, fieldName);
        if (photos.isEmpty()) {
            qCInfo(lcAnalysis).noquote() << QStringLiteral("No photos to analyze");
            const AnalysisBatchEntity completed = finished(inserted, QStringLiteral("completed"));
            _database.updateBatch(completed);
            co_return completed;
        }

        qCInfo(lcAnalysis).noquote() << QStringLiteral("Found %1 photos to analyze").arg(photos.size());
        qint64 analyzed = 0;
        for (const PhotoEntity &photo : photos) {
            if (_cancelRequested) {
                qCInfo(lcAnalysis).noquote() << QStringLiteral("Batch analysis cancelled by user");
                const AnalysisBatchEntity cancelled = finished(inserted, QStringLiteral("cancelled"), analyzed);
                _database.updateBatch(cancelled);
                co_return cancelled;
            }

            QString photoError;
            try {
                if (onProgress) {
                    onProgress(analyzed + 1, photos.size(),
                               QStringLiteral("Analyzing photo %1...").arg(photo.attachmentId));
                }
                co_await analyzeSinglePhoto(photo.attachmentId, modelId);
                ++analyzed;
                _database.updateBatch(withCount(inserted, analyzed));
            } catch (const std::exception &e) {
                photoError = errorText(e);
            } catch (...) {
                photoError = errorText(std::current_exception());
            }
            if (!photoError.isNull()) {
                qCWarning(lcAnalysis).noquote() << QStringLiteral("Failed to analyze photo %1: %2")
                                                       .arg(QString::number(photo.attachmentId), photoError);
            }
        }

        const AnalysisBatchEntity completed = finished(inserted, QStringLiteral("completed"), analyzed);
        _database.updateBatch(completed);
        qCInfo(lcAnalysis).noquote() << QStringLiteral("Batch analysis completed. Analyzed %1 photos").arg(analyzed);
        co_return completed;
    } catch (...) {
        failure = std::current_exception();
    }

    qCCritical(lcAnalysis).noquote() << QStringLiteral("Batch analysis failed: %1").arg(errorText(failure));
    // The cause is what the caller must see; a store that also refuses the
    // "failed" record is logged, and the original error raised all the same.
    try {
        _database.updateBatch(finished(inserted, QStringLiteral("failed")));
    } catch (...) {
        qCCritical(lcAnalysis).noquote()
            << QStringLiteral("Could not record the batch as failed: %1").arg(errorText(std::current_exception()));
    }
    std::rethrow_exception(failure);
}
