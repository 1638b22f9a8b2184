/*
 * Reads and writes analysis results and batch records in the SQLite database, running every
 * statement inside translated. Results go in as whole lists and are read back per photo or per
 * layer. Batches are inserted, updated by their id, listed by status and moved from one status to
 * another.
 */
#include "services/analysis_store.h"

#include "platform/logging.h"
#include "services/sql_rows.h"

#include <SQLiteCpp/SQLiteCpp.h>

using namespace SqlRows;

void AnalysisStore::insertResults(const QList<AnalysisResultEntity> &results)
{
    translated([&] { insertOrReplaceAll(_db, "analysis_results", results); });
    // The logged number is the size of the list passed in, not a count of rows the statement
    // changed; it is written only after the insert returns.
    qCInfo(lcDatabase).noquote() << QStringLiteral("Inserted %1 analysis results").arg(results.size());
}

QList<AnalysisResultEntity> AnalysisStore::getResultsForPhoto(qint64 attachmentId)
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT * FROM analysis_results WHERE attachment_id = ?");
        statement.bind(1, static_cast<int64_t>(attachmentId));
        return readAll<AnalysisResultEntity>(statement);
    });
}

QList<AnalysisResultEntity> AnalysisStore::getResultsForLayer(qint64 layerId)
{
    return translated([&] {
        // Sorting by attachment, then question, then id keeps each photo's rows together and gives
        // the same order on every read.
        SQLite::Statement statement(_db, "SELECT r.* FROM analysis_results r"
                                         " JOIN photos p ON p.attachmentId = r.attachment_id"
                                         " WHERE p.layer_id = ?"
                                         " ORDER BY r.attachment_id ASC, r.question_id ASC, r.id ASC");
        statement.bind(1, static_cast<int64_t>(layerId));
        return readAll<AnalysisResultEntity>(statement);
    });
}

qint64 AnalysisStore::getAnalysisResultCount()
{
    return translated([&] { return readCount(_db, "SELECT COUNT(*) FROM analysis_results"); });
}

qint64 AnalysisStore::insertBatch(const AnalysisBatchEntity &batch)
{
    return translated([&] { return insertOne(_db, "analysis_batches", batch.toMap()); });
}

// The row is found by batch.id, so the entity must carry the id that insertBatch returned.
int AnalysisStore::updateBatch(const AnalysisBatchEntity &batch)
{
    return translated([&] { return updateById(_db, "analysis_batches", batch.toMap(), batch.id); });
}

QList<qint64> AnalysisStore::getBatchIdsWithStatus(const QString &status)
{
    return translated([&] {
        SQLite::Statement statement(_db, "SELECT id FROM analysis_batches WHERE status = ? ORDER BY id");
        statement.bind(1, utf8(status));
        QList<qint64> ids;
        while (statement.executeStep())
            ids.append(statement.getColumn(0).getInt64());
        return ids;
    });
}

bool AnalysisStore::changeBatchStatus(qint64 id, const QString &from, const QString &to)
{
    return translated([&] {
        // The status test makes this a compare-and-set. changeBatchStatus(7, "running",
        // "interrupted") on a row already "completed" changes nothing and returns false.
        SQLite::Statement statement(_db, "UPDATE analysis_batches SET status = ? WHERE id = ? AND status = ?");
        statement.bind(1, utf8(to));
        statement.bind(2, static_cast<int64_t>(id));
        statement.bind(3, utf8(from));
        return statement.exec() > 0;
    });
}
