/*
 * Builds stored feature records from service DTOs by copying layer id, primary id, label and photo
 * fields; the list form keeps input order.
 */
#include "mappers/feature_mapper.h"

FeatureEntity FeatureMapper::toEntity(const FeatureDto &dto)
{
    return FeatureEntity{dto.layerId, dto.primaryId, dto.label, dto.photoFields};
}

QList<FeatureEntity> FeatureMapper::toEntityList(const QList<FeatureDto> &dtos)
{
    QList<FeatureEntity> entities;
    entities.reserve(dtos.size());
    for (const FeatureDto &dto : dtos)
        entities.append(toEntity(dto));
    return entities;
}
