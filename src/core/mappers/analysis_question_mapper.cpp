#include "mappers/analysis_question_mapper.h"

QList<AnalysisQuestionDto> AnalysisQuestionMapper::toDtoList(const QList<AnalysisQuestionEntity> &entities)
{
    QList<AnalysisQuestionDto> dtos;
    dtos.reserve(entities.size());
    for (const AnalysisQuestionEntity &entity : entities)
        dtos.append(entity.toDto());
    return dtos;
}
