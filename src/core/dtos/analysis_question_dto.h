#pragma once

#include "base/date_time_text.h"
#include "entities/analysis_question_entity.h"

#include <QString>
#include <QStringList>

#include <optional>

// A question as the question editor hands it back: the same nine values as
// the stored record.
struct AnalysisQuestionDto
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

    AnalysisQuestionEntity toEntity() const;
    static AnalysisQuestionDto fromEntity(const AnalysisQuestionEntity &entity);
    // "Yes/No", "Multiple Choice", "Number", "Text", or the type itself.
    QString answerTypeDisplay() const;
    // nullopt for a type text the application does not know.
    std::optional<AnswerType> type() const { return AnswerTypes::fromText(answerType); }
    bool isEnum() const { return type() == AnswerType::Enum; }

    bool operator==(const AnalysisQuestionDto &other) const = default;
};
