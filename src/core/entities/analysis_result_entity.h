#pragma once

#include "base/date_time_text.h"
#include "entities/row_map.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One answer to one question for one photo. Once stored and read back, an
// answer is always a JSON string.
struct AnalysisResultEntity
{
    std::optional<qint64> id;
    qint64 attachmentId = 0;
    qint64 questionId = 0;
    QString modelId;
    nlohmann::ordered_json answer; // null when missing
    std::optional<double> confidence;
    LocalDateTime analyzedAt = LocalDateTime::now();

    static AnalysisResultEntity fromMap(const RowMap &map);
    RowMap toMap() const;

    bool operator==(const AnalysisResultEntity &other) const = default;
};

// The stored text of an answer: a text unchanged, a boolean "true"/"false",
// a number its shortest decimal (3.0 for the real three), anything else its
// JSON text ("null" for a missing answer).
QString answerText(const nlohmann::ordered_json &answer);
