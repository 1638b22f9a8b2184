#pragma once

#include "entities/analysis_batch_entity.h"
#include "entities/analysis_result_entity.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace SQLite {
class Database;
}

// The analysis rows of the database, over its one connection; DatabaseService
// hands its calls of this table here.
class AnalysisStore
{
public:
    explicit AnalysisStore(SQLite::Database &db)
        : _db(db)
    {
    }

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

private:
    SQLite::Database &_db;
};
