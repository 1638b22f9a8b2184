#pragma once

#include "dtos/analysis_question_dto.h"
#include "entities/analysis_question_entity.h"

#include <QList>

class AnalysisQuestionMapper
{
public:
    AnalysisQuestionMapper() = delete;

    // The same nine values in the same order.
    static AnalysisQuestionDto toDto(const AnalysisQuestionEntity &entity);
    // One DTO per entity, in the same order.
    static QList<AnalysisQuestionDto> toDtoList(const QList<AnalysisQuestionEntity> &entities);
};
