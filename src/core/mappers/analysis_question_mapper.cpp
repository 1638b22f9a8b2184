/*
 * Converts stored analysis-question entities into DTOs, singly or as a list, with each conversion
 * delegated to the DTO's own fromEntity factory.
 */
#include "mappers/analysis_question_mapper.h"

AnalysisQuestionDto AnalysisQuestionMapper::toDto(const AnalysisQuestionEntity &entity)
{
    return AnalysisQuestionDto::fromEntity(entity);
}

QList<AnalysisQuestionDto> AnalysisQuestionMapper::toDtoList(const QList<AnalysisQuestionEntity> &entities)
{
    QList<AnalysisQuestionDto> dtos;
    dtos.reserve(entities.size());
    for (const AnalysisQuestionEntity &entity : entities)
        dtos.append(toDto(entity));
    return dtos;
}
