/*
 * Turns a batch-analysis run into a database row and derives its run time from the two timestamps.
 */
#include "entities/analysis_batch_entity.h"

RowMap AnalysisBatchEntity::toMap() const
{
    RowMap map;
    // A run without an id writes no id column at all.
    if (id)
        map.set(QStringLiteral("id"), QVariant(*id));
    map.set(QStringLiteral("layer_id"), QVariant(layerId));
    map.set(QStringLiteral("field_name"), toRowValue(fieldName));
    map.set(QStringLiteral("model_id"), modelId);
    map.set(QStringLiteral("photos_analyzed"), QVariant(photosAnalyzed));
    map.set(QStringLiteral("started_at"), startedAt.toIsoString());
    // A running batch stores completed_at as a null QVariant.
    map.set(QStringLiteral("completed_at"), completedAt ? QVariant(completedAt->toIsoString()) : QVariant());
    map.set(QStringLiteral("status"), status);
    return map;
}

AnalysisBatchEntity AnalysisBatchEntity::copyWith(const Changes &changes) const
{
    AnalysisBatchEntity copy = *this;
    // Only the set members of Changes replace fields; layer, field name, model and start time
    // cannot be changed this way.
    if (changes.id)
        copy.id = changes.id;
    if (changes.photosAnalyzed)
        copy.photosAnalyzed = *changes.photosAnalyzed;
    if (changes.status)
        copy.status = *changes.status;
    if (changes.completedAt)
        copy.completedAt = changes.completedAt;
    return copy;
}

std::optional<std::chrono::microseconds> AnalysisBatchEntity::duration() const
{
    if (!completedAt)
        return std::nullopt;
    // The difference in microseconds, e.g. a start at 10:00:00 and a completion at 10:00:02.5 give
    // 2500000; it is negative if completion precedes the start.
    return std::chrono::microseconds(completedAt->toMicrosecondsSinceEpoch() - startedAt.toMicrosecondsSinceEpoch());
}

std::optional<qint64> AnalysisBatchEntity::durationMicroseconds() const
{
    const auto span = duration();
    if (!span)
        return std::nullopt;
    return span->count();
}
