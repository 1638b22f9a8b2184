#pragma once

#include "base/app_error.h"
#include "base/work_run.h"
#include "entities/analysis_batch_entity.h"
#include "entities/photo_entity.h"
#include "utils/json_schema_generator.h"

#include <QList>
#include <QString>

#include <qcorotask.h>

#include <functional>
#include <optional>

#include <vector>

class ConfigService;
class DatabaseService;
class OpenRouterService;
class StorageService;

// What a batch run ends with: its record as last written, and what went
// wrong with single photos (the record does not keep that).
struct AnalysisBatchOutcome
{
    AnalysisBatchEntity batch;
    // The photos the run selected.
    qint64 photosSelected = 0;
    // Photos whose analysis failed; photos of a cancelled run whose request
    // was ended by the cancellation are neither analysed nor failed.
    qint64 photosFailed = 0;
    // Photos whose field has no questions: nothing to ask, so neither
    // analysed nor failed.
    qint64 photosSkipped = 0;
    // The first distinct error messages (without "Exception: ") of the
    // failed photos, in photo order, at most kMaxErrorTexts of them.
    QStringList errors;

    // "Skipped: {n} photos in fields without questions"
    QString skippedText() const;
    // "Stopped after {k} of {n} photos": k the photos done one way or another.
    QString stoppedText() const;
};

// Where a batch stands: photo `current` (analysed so far + 1) of `total`.
struct AnalysisBatchProgress
{
    qint64 current = 0;
    qint64 total = 0;
    QString message; // "Analyzing photo {id}..."

    double fraction() const { return total > 0 ? double(current) / double(total) : 0.0; }
    QString text() const { return message; }
};

// One batch as its dialog and the CLI follow it. cancel() lets no lane take
// another photo and ends the requests under way (those photos are neither
// analysed nor failed).
class AnalysisBatchRun : public TypedWorkRun<AnalysisBatchProgress, AnalysisBatchOutcome>
{
public:
    using TypedWorkRun::TypedWorkRun;
};

// What a batch would take on, counted before it starts.
struct AnalysisBatchPlan
{
    qint64 photos = 0;           // selected
    qint64 withoutQuestions = 0; // of them, in fields without questions: skipped
};

// Raised for a photo whose field has no questions; a batch skips the photo
// instead of counting it as failed.
class NoQuestionsError : public AppError
{
public:
    using AppError::AppError;
};

// Runs the language-model analysis of photos: one photo with its answers
// stored, a preview that stores nothing, and batches over a layer with a
// batch record, progress and cancellation.
class AnalysisService
{
public:
    static constexpr int kMaxParallelRequests = 8;
    static constexpr int kMaxErrorTexts = 3;

    AnalysisService(DatabaseService &database, StorageService &storage, OpenRouterService &openRouter,
                    ConfigService &config);

    // The number of answers stored.
    QCoro::Task<int> analyzeSinglePhoto(qint64 attachmentId, QString modelId);
    // The answers by question id, in question order; nothing is stored.
    QCoro::Task<AnswerMap> testPhotoAnalysis(qint64 attachmentId, QString modelId);
    // fieldName nullopt: every photo field of the layer. Per-photo failures
    // are logged, counted and skipped. Up to parallelRequests (1 to
    // kMaxParallelRequests) photos are analysed at once; the answers, the
    // record, the progress reports and the counts are those of one at a
    // time, only the order of storing differs. Without an API key nothing
    // starts: "OpenRouter API key not configured" is raised. Progress and
    // the outcome (or the error) go to `run`, which must outlive the call.
    QCoro::Task<AnalysisBatchOutcome> analyzeBatch(std::optional<QString> fieldName, qint64 layerId, QString modelId,
                                                   AnalysisBatchRun &run, bool onlyUnanalyzed,
                                                   int parallelRequests = 1);
    // The photos analyzeBatch would select with these choices, and how many
    // of them it would skip.
    AnalysisBatchPlan planBatch(const std::optional<QString> &fieldName, qint64 layerId, bool onlyUnanalyzed);
    // The layer's photo fields that have questions, sorted.
    QStringList fieldsWithQuestions(qint64 layerId);
    // The status of a batch record whose process ended without finishing
    // it (killed, crashed, powered off).
    static constexpr const char *kInterruptedStatus = "interrupted";
    // Marks every "running" batch record whose process is gone as
    // interrupted; records of runs still going on, here or in another
    // process, are left alone. Returns how many were marked. A batch
    // start does it first.
    int markInterruptedBatches();

private:
    struct BatchRun;

    QCoro::Task<AnswerMap> _analyze(qint64 attachmentId, QString modelId, bool preview);
    QCoro::Task<AnalysisBatchOutcome> _analyzeBatch(std::optional<QString> fieldName, qint64 layerId, QString modelId,
                                                    AnalysisBatchRun &handle, bool onlyUnanalyzed,
                                                    int parallelRequests);
    QCoro::Task<> _runBatchLane(BatchRun &run);
    void _reportProgress(BatchRun &run);
    QList<PhotoEntity> _getPhotosForLayerAndField(qint64 layerId, const std::optional<QString> &fieldName);
    // The photos a batch with these choices takes on, as planBatch counts them.
    QList<PhotoEntity> _selectPhotos(const std::optional<QString> &fieldName, qint64 layerId, bool onlyUnanalyzed);
    // Held by the process running the batch for as long as it runs; a lock
    // left by a process that is gone tells its record was interrupted.
    QString _batchLockPath(qint64 batchId) const;

    DatabaseService &_database;
    StorageService &_storage;
    OpenRouterService &_openRouter;
    ConfigService &_config;
};
