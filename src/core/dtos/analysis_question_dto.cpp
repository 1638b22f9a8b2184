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
    if (answerType == QLatin1String("boolean"))
        return QStringLiteral("Yes/No");
    if (answerType == QLatin1String("enum"))
        return QStringLiteral("Multiple Choice");
    if (answerType == QLatin1String("number"))
        return QStringLiteral("Number");
    if (answerType == QLatin1String("text"))
        return QStringLiteral("Text");
    return answerType;
}

AnalysisQuestionDto AnalysisQuestionEntity::toDto() const
{
    AnalysisQuestionDto dto;
    dto.id = id;
    dto.layerId = layerId;
    dto.fieldName = fieldName;
    dto.questionLabel = questionLabel;
    dto.promptTemplate = promptTemplate;
    dto.answerType = answerType;
    dto.enumOptions = enumOptions;
    dto.orderIndex = orderIndex;
    dto.createdAt = createdAt;
    return dto;
}
