#pragma once

#include "base/date_time_text.h"
#include "entities/answer_type.h"
#include "entities/row_map.h"

#include <QString>
#include <QStringList>

#include <optional>

// One question put to the language model about the photos of one photo
// field of one layer.
struct AnalysisQuestionEntity
{
    std::optional<qint64> id;
    qint64 layerId = 0;
    QString fieldName;
    QString questionLabel;
    QString promptTemplate;
    QString answerType = QStringLiteral("text");
    std::optional<QStringList> enumOptions;
    qint64 orderIndex = 0;
    LocalDateTime createdAt = LocalDateTime::now();

    static AnalysisQuestionEntity fromMap(const RowMap &map);
    RowMap toMap() const;

    // nullopt for a type text the application does not know.
    std::optional<AnswerType> type() const { return AnswerTypes::fromText(answerType); }
    bool isEnum() const { return type() == AnswerType::Enum; }
    AnalysisQuestionEntity copyWith(qint64 newOrderIndex) const;
    // The transfer form is made by AnalysisQuestionMapper::toDto: records
    // do not know their transfer records.

    bool operator==(const AnalysisQuestionEntity &other) const = default;
};

// JSON array text → option texts; anything else (or invalid JSON) → nullopt.
std::optional<QStringList> parseEnumOptionsText(const std::optional<QString> &text);
