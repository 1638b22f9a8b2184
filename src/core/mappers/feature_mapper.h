#pragma once

#include "dtos/feature_dto.h"
#include "entities/feature_entity.h"

#include <QList>

// A feature of the GIS service as a stored record.
class FeatureMapper
{
public:
    static FeatureEntity toEntity(const FeatureDto &dto);
    static QList<FeatureEntity> toEntityList(const QList<FeatureDto> &dtos);
};
