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
