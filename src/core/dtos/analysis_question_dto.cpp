/*
 * Copies the nine question values field by field between the editor's record and the stored
 * entity. Maps a known answer type to its display label.
 */
#include "dtos/analysis_question_dto.h"

AnalysisQuestionEntity AnalysisQuestionDto::toEntity() const
{
    AnalysisQuestionEntity entity;
    entity.id = id;
    entity.layerId = layerId;
    entity.fieldName = fieldName;
    entity.questionLabel = questionLabel;
    entity.promptTemplate = promptTemplate;
    entity.answerType = answerType;
    entity.enumOptions = enumOptions;
    entity.orderIndex = orderIndex;
    entity.createdAt = createdAt;
    return entity;
}

QString AnalysisQuestionDto::answerTypeDisplay() const
{
    const std::optional<AnswerType> known = type();
    // An unrecognised type text is shown unchanged rather than as Text.
    if (!known)
        return answerType;
    switch (*known) {
    case AnswerType::Boolean:
        return QStringLiteral("Yes/No");
    case AnswerType::Enum:
        return QStringLiteral("Multiple Choice");
    case AnswerType::Number:
        return QStringLiteral("Number");
    case AnswerType::Text:
        // Text leaves the switch for the shared return below, which also catches any value outside
        // the listed cases.
        break;
    }
    return QStringLiteral("Text");
}

AnalysisQuestionDto AnalysisQuestionDto::fromEntity(const AnalysisQuestionEntity &entity)
{
    AnalysisQuestionDto dto;
    dto.id = entity.id;
    dto.layerId = entity.layerId;
    dto.fieldName = entity.fieldName;
    dto.questionLabel = entity.questionLabel;
    dto.promptTemplate = entity.promptTemplate;
    dto.answerType = entity.answerType;
    dto.enumOptions = entity.enumOptions;
    dto.orderIndex = entity.orderIndex;
    dto.createdAt = entity.createdAt;
    return dto;
}
