#include "services/analysis_service.h"

#include "base/app_error.h"
#include "base/local_file.h"
#include "base/work_pool.h"
#include "platform/logging.h"
#include "services/config_service.h"
#include "services/database_service.h"
#include "services/openrouter_service.h"
#include "services/storage_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kCountWriteInterval{1000};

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

QString AnalysisBatchOutcome::skippedText() const
{
    return QCoreApplication::translate("AnalysisService", "Skipped: %1 photos in fields without questions")
        .arg(photosSkipped);
}

QString AnalysisBatchOutcome::stoppedText() const
{
    const qint64 done = batch.photosAnalyzed + photosFailed + photosSkipped;
    return QCoreApplication::translate("AnalysisService", "Stopped after %1 of %2 photos")
        .arg(done)
        .arg(photosSelected);
}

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
        throw NoQuestionsError(QStringLiteral("No questions configured for layer %1, field %2")
                                   .arg(QString::number(photo->layerId), fieldName));
    }

    const QString path = _storage.getPhotoPath(attachmentId);
    if (!QFileInfo(path).isFile())
        throw AppError(QStringLiteral("Photo file not found: %1").arg(path));
    // A field photo is megabytes, and a batch reads several at once: read on
    // a worker, so that the GUI thread never waits on the disk for them.
    auto read = [path]() -> QByteArray {
        QString reason;
        std::optional<QByteArray> bytes = LocalFile::read(path, LocalFile::kMaxPhotoBytes, reason);
        if (!bytes)
            throw AppError(QStringLiteral("Failed to read photo file %1: %2").arg(path, reason));
        return std::move(*bytes);
    };
    QCoro::Task<QByteArray> reading = WorkPool::run(read);
    QByteArray imageBytes = co_await reading;

    const QString apiKey = co_await _config.getActiveApiKey();
    if (apiKey.isEmpty())
        throw AppError(QStringLiteral("OpenRouter API key not configured"));

    const QString prompt = JsonSchemaGenerator::generatePrompt(questions);
    const nlohmann::ordered_json schema = JsonSchemaGenerator::generateSchema(questions);

    qCInfo(lcAnalysis).noquote() << (preview ? QStringLiteral("Testing photo analysis with %1 questions")
                                             : QStringLiteral("Analyzing photo with %1 questions"))
                                        .arg(questions.size());

    // An answer outside the questions' types and options is retried as
    // content that does not fit, never stored.
    auto fits = [questions](const nlohmann::ordered_json &candidate) {
        JsonSchemaGenerator::parseResponse(candidate, questions);
    };
    const nlohmann::ordered_json reply =
        co_await _openRouter.analyzePhoto(apiKey, schema, modelId, std::move(imageBytes), prompt, fits);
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

QList<PhotoEntity> AnalysisService::_selectPhotos(const std::optional<QString> &fieldName, qint64 layerId,
                                                  bool onlyUnanalyzed)
{
    return onlyUnanalyzed ? _database.getUnanalyzedPhotos(fieldName, layerId)
                          : _getPhotosForLayerAndField(layerId, fieldName);
}

AnalysisBatchPlan AnalysisService::planBatch(const std::optional<QString> &fieldName, qint64 layerId,
                                             bool onlyUnanalyzed)
{
    const QList<PhotoEntity> photos = _selectPhotos(fieldName, layerId, onlyUnanalyzed);
    const QStringList asked = fieldsWithQuestions(layerId);
    AnalysisBatchPlan plan;
    plan.photos = photos.size();
    for (const PhotoEntity &photo : photos) {
        if (!asked.contains(photo.description.value_or(QString())))
            ++plan.withoutQuestions;
    }
    return plan;
}

QStringList AnalysisService::fieldsWithQuestions(qint64 layerId)
{
    QStringList fields;
    for (const AnalysisQuestionEntity &question : _database.getAllQuestions()) {
        if (question.layerId == layerId && !fields.contains(question.fieldName))
            fields.append(question.fieldName);
    }
    fields.sort();
    return fields;
}

QString AnalysisService::_batchLockPath(qint64 batchId) const
{
    return QFileInfo(_database.getDatabasePath())
        .absoluteDir()
        .filePath(QStringLiteral("vistaline_batch_%1.lock").arg(batchId));
}

int AnalysisService::markInterruptedBatches()
{
    int marked = 0;
    for (const qint64 batchId : _database.getBatchIdsWithStatus(QStringLiteral("running"))) {
        // The lock can be taken only when no living process holds it: its
        // holder is gone, or never took it (a build without these locks).
        QLockFile probe(_batchLockPath(batchId));
        probe.setStaleLockTime(0);
        if (!probe.tryLock(0))
            continue;
        if (_database.changeBatchStatus(batchId, QStringLiteral("running"), QLatin1String(kInterruptedStatus))) {
            ++marked;
            qCWarning(lcAnalysis).noquote()
                << QStringLiteral("Batch %1 was left running by a process that ended; marked as interrupted")
                       .arg(batchId);
        }
        probe.unlock();
    }
    return marked;
}

// One batch run as its lanes share it. Lanes take the photos in list order;
// every photo's outcome is kept so that progress can be told in list order
// with the numbers a run of one photo at a time would give.
struct AnalysisService::BatchRun
{
    enum class Outcome : quint8 { Pending, Analyzed, Failed, Skipped, Aborted };

    QList<PhotoEntity> photos;
    QString modelId;
    AnalysisBatchRun *handle = nullptr;
    AnalysisBatchEntity inserted;
    std::vector<Outcome> outcomes;
    // Filled for failed photos only.
    std::vector<QString> errors;
    qsizetype started = 0;
    // Photos [0, settled) have an outcome; successesBefore[i] counts the
    // analysed ones among [0, i) for i <= settled.
    qsizetype settled = 0;
    std::vector<qint64> successesBefore{0};
    // Photos whose progress has been reported.
    qsizetype reported = 0;
    qint64 analyzed = 0;
    qint64 failed = 0;
    qint64 skipped = 0;
    bool cancelSeen = false;
    // With several lanes the running count is written at most once per
    // kCountWriteInterval: each write is a commit to disk, and the answers
    // that arrived meanwhile would wait behind it. The final write has the
    // whole count either way.
    qsizetype lanes = 1;
    QElapsedTimer sinceCountWritten;
};

void AnalysisService::_reportProgress(BatchRun &run)
{
    // After a cancellation nothing new is reported: the photos still under
    // way are being ended, not analysed.
    if (run.handle->isCancelled()) {
        run.reported = run.started;
        return;
    }
    while (run.settled < static_cast<qsizetype>(run.outcomes.size())
           && run.outcomes[static_cast<std::size_t>(run.settled)] != BatchRun::Outcome::Pending) {
        const bool analyzed = run.outcomes[static_cast<std::size_t>(run.settled)] == BatchRun::Outcome::Analyzed;
        run.successesBefore.push_back(run.successesBefore.back() + (analyzed ? 1 : 0));
        ++run.settled;
    }
    // A photo is reported once every photo before it has its outcome, so the
    // number shown is "analysed so far + 1" as if photos went one by one.
    while (run.reported < run.started && run.reported <= run.settled) {
        const qsizetype index = run.reported++;
        try {
            run.handle->report(
                AnalysisBatchProgress{run.successesBefore[static_cast<std::size_t>(index)] + 1, run.photos.size(),
                                      QStringLiteral("Analyzing photo %1...").arg(run.photos.at(index).attachmentId)});
        } catch (...) {
            qCWarning(lcAnalysis).noquote()
                << QStringLiteral("Progress report failed: %1").arg(errorText(std::current_exception()));
        }
    }
}

QCoro::Task<> AnalysisService::_runBatchLane(BatchRun &run)
{
    // Nothing escapes a lane: the run awaits every lane before it ends, and
    // the lanes share the run's state.
    while (run.started < run.photos.size()) {
        if (run.handle->isCancelled()) {
            run.cancelSeen = true;
            co_return;
        }
        // A server that asked to be left alone gets no new photo until then.
        if (_openRouter.rateLimitRemaining().count() > 0) {
            try {
                co_await _openRouter.waitOutRateLimit();
            } catch (...) {
                qCWarning(lcAnalysis).noquote()
                    << QStringLiteral("Rate-limit wait failed: %1").arg(errorText(std::current_exception()));
            }
            continue;
        }

        const qsizetype index = run.started++;
        const qint64 attachmentId = run.photos.at(index).attachmentId;
        const auto slot = static_cast<std::size_t>(index);
        _reportProgress(run);

        QString photoError;
        QString photoMessage;
        bool nothingToAsk = false;
        try {
            co_await analyzeSinglePhoto(attachmentId, run.modelId);
            run.outcomes[slot] = BatchRun::Outcome::Analyzed;
            ++run.analyzed;
            if (run.lanes == 1 || !run.sinceCountWritten.isValid()
                || run.sinceCountWritten.hasExpired(kCountWriteInterval.count())) {
                run.sinceCountWritten.start();
                _database.updateBatch(withCount(run.inserted, run.analyzed));
            }
        } catch (const NoQuestionsError &e) {
            nothingToAsk = true;
            photoError = errorText(e);
        } catch (const std::exception &e) {
            photoError = errorText(e);
            photoMessage = errorTextWithoutPrefix(e);
        } catch (...) {
            photoError = errorText(std::current_exception());
            photoMessage = photoError;
        }
        if (!photoError.isNull()) {
            if (run.outcomes[slot] == BatchRun::Outcome::Analyzed) {
                // Only the count's write failed: the answers are stored.
                qCWarning(lcAnalysis).noquote()
                    << QStringLiteral("Failed to analyze photo %1: %2").arg(QString::number(attachmentId), photoError);
            } else if (nothingToAsk) {
                // Not a failure: there is nothing to ask of this photo.
                run.outcomes[slot] = BatchRun::Outcome::Skipped;
                ++run.skipped;
                qCInfo(lcAnalysis).noquote()
                    << QStringLiteral("Skipped photo %1: %2").arg(QString::number(attachmentId), photoError);
            } else if (run.handle->isCancelled()) {
                run.outcomes[slot] = BatchRun::Outcome::Aborted;
                run.cancelSeen = true;
                qCInfo(lcAnalysis).noquote()
                    << QStringLiteral("Analysis of photo %1 ended by the cancellation").arg(attachmentId);
            } else {
                run.outcomes[slot] = BatchRun::Outcome::Failed;
                run.errors[slot] = photoMessage;
                ++run.failed;
                qCWarning(lcAnalysis).noquote()
                    << QStringLiteral("Failed to analyze photo %1: %2").arg(QString::number(attachmentId), photoError);
            }
        }
        _reportProgress(run);
    }
}

QCoro::Task<AnalysisBatchOutcome> AnalysisService::analyzeBatch(std::optional<QString> fieldName, qint64 layerId,
                                                                QString modelId, AnalysisBatchRun &handle,
                                                                bool onlyUnanalyzed, int parallelRequests)
{
    handle.start();
    // The photos under way do not sit out their requests or a pause of the
    // client (a server's retry-after may be minutes): they end now,
    // unanswered and uncounted.
    OpenRouterService &openRouter = _openRouter;
    const QMetaObject::Connection onCancel = QObject::connect(&handle, &WorkRun::cancelled, &handle, [&openRouter] {
        qCInfo(lcAnalysis).noquote() << QStringLiteral("Batch analysis cancellation requested");
        openRouter.cancel();
    });
    std::exception_ptr failure;
    try {
        QCoro::Task<AnalysisBatchOutcome> running =
            _analyzeBatch(std::move(fieldName), layerId, std::move(modelId), handle, onlyUnanalyzed, parallelRequests);
        AnalysisBatchOutcome outcome = co_await running;
        QObject::disconnect(onCancel);
        handle.finish(outcome);
        co_return outcome;
    } catch (...) {
        failure = std::current_exception();
    }
    QObject::disconnect(onCancel);
    handle.fail(errorText(failure));
    std::rethrow_exception(failure);
}

QCoro::Task<AnalysisBatchOutcome> AnalysisService::_analyzeBatch(std::optional<QString> fieldName, qint64 layerId,
                                                                 QString modelId, AnalysisBatchRun &handle,
                                                                 bool onlyUnanalyzed, int parallelRequests)
{
    // Without a key every photo would fail after its own attempts; the run
    // is refused before it writes anything.
    const QString apiKey = co_await _config.getActiveApiKey();
    if (apiKey.isEmpty())
        throw AppError(QStringLiteral("OpenRouter API key not configured"));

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
    markInterruptedBatches();
    const qint64 batchId = _database.insertBatch(batch);
    QLockFile runningLock(_batchLockPath(batchId));
    runningLock.setStaleLockTime(0);
    if (!runningLock.tryLock(0))
        qCWarning(lcAnalysis).noquote() << QStringLiteral("Could not take the lock of batch %1: %2")
                                               .arg(QString::number(batchId), _batchLockPath(batchId));
    AnalysisBatchEntity::Changes withId;
    withId.id = batchId;
    const AnalysisBatchEntity inserted = batch.copyWith(withId);

    std::exception_ptr failure;
    try {
        BatchRun run;
        run.photos = _selectPhotos(fieldName, layerId, onlyUnanalyzed);
        AnalysisBatchOutcome outcome;
        if (run.photos.isEmpty()) {
            qCInfo(lcAnalysis).noquote() << QStringLiteral("No photos to analyze");
            outcome.batch = finished(inserted, QStringLiteral("completed"));
            _database.updateBatch(outcome.batch);
            co_return outcome;
        }

        qCInfo(lcAnalysis).noquote() << QStringLiteral("Found %1 photos to analyze").arg(run.photos.size());
        run.modelId = modelId;
        run.handle = &handle;
        run.inserted = inserted;
        run.outcomes.assign(static_cast<std::size_t>(run.photos.size()), BatchRun::Outcome::Pending);
        run.errors.resize(static_cast<std::size_t>(run.photos.size()));

        const qsizetype laneCount =
            std::min<qsizetype>(std::clamp(parallelRequests, 1, kMaxParallelRequests), run.photos.size());
        run.lanes = laneCount;
        std::vector<QCoro::Task<>> lanes;
        lanes.reserve(static_cast<std::size_t>(laneCount));
        for (qsizetype i = 0; i < laneCount; ++i)
            lanes.push_back(_runBatchLane(run));
        for (QCoro::Task<> &lane : lanes)
            co_await lane;

        outcome.photosSelected = run.photos.size();
        outcome.photosFailed = run.failed;
        outcome.photosSkipped = run.skipped;
        if (run.skipped > 0) {
            qCInfo(lcAnalysis).noquote()
                << QStringLiteral("Skipped %1 photos in fields without questions").arg(run.skipped);
        }
        for (const QString &error : run.errors) {
            if (error.isNull())
                continue;
            if (!outcome.errors.contains(error))
                outcome.errors.append(error);
            if (outcome.errors.size() == kMaxErrorTexts)
                break;
        }

        if (run.cancelSeen) {
            qCInfo(lcAnalysis).noquote() << QStringLiteral("Batch analysis cancelled by user");
            outcome.batch = finished(inserted, QStringLiteral("cancelled"), run.analyzed);
            _database.updateBatch(outcome.batch);
            co_return outcome;
        }

        // A run in which no photo could be analysed failed, whatever the
        // reasons of the single photos; it is not reported as completed.
        const bool nothingAnalyzed = run.analyzed == 0 && run.failed > 0;
        outcome.batch =
            finished(inserted, nothingAnalyzed ? QStringLiteral("failed") : QStringLiteral("completed"), run.analyzed);
        _database.updateBatch(outcome.batch);
        if (run.failed > 0) {
            qCWarning(lcAnalysis).noquote()
                << QStringLiteral("%1 of %2 photos could not be analyzed").arg(run.failed).arg(run.photos.size());
        }
        qCInfo(lcAnalysis).noquote()
            << QStringLiteral("Batch analysis completed. Analyzed %1 photos").arg(run.analyzed);
        co_return outcome;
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
