/*
 * Record of one batch-analysis run, mapped to a database row by toMap and updated through
 * copyWith.
 */
#pragma once

#include "base/date_time_text.h"
#include "entities/row_map.h"

#include <QString>

#include <chrono>
#include <optional>

// One run of batch analysis. Only ever written.
struct AnalysisBatchEntity
{
    std::optional<qint64> id;
    qint64 layerId = 0;
    std::optional<QString> fieldName; // nullopt: every field of the layer
    QString modelId;
    qint64 photosAnalyzed = 0;
    // Defaults to the moment of construction, so a new run needs no explicit start time.
    LocalDateTime startedAt = LocalDateTime::now();
    std::optional<LocalDateTime> completedAt;
    QString status = QStringLiteral("running");

    RowMap toMap() const;

    // Each member left nullopt keeps the original field in copyWith.
    struct Changes
    {
        std::optional<qint64> id = std::nullopt;
        std::optional<qint64> photosAnalyzed = std::nullopt;
        std::optional<QString> status = std::nullopt;
        std::optional<LocalDateTime> completedAt = std::nullopt;
    };
    AnalysisBatchEntity copyWith(const Changes &changes) const;

    // completedAt - startedAt, or nullopt while running.
    std::optional<std::chrono::microseconds> duration() const;
    // The same span as a plain count, e.g. 2500000 for two and a half seconds.
    std::optional<qint64> durationMicroseconds() const;

    bool operator==(const AnalysisBatchEntity &other) const = default;
};
