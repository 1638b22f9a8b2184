/*
 * Copies a photo DTO into a stored record, flattening the nested uploaded and camera-position
 * groups into flat entity fields; the list form converts each DTO in input order.
 */
#include "mappers/photo_mapper.h"

PhotoEntity PhotoMapper::toEntity(const PhotoDto &dto)
{
    // Members not assigned below keep whatever PhotoEntity's default construction gives them.
    PhotoEntity entity;
    entity.attachmentId = dto.attachmentId;
    entity.layerId = dto.layerId;
    entity.primaryId = dto.primaryId;
    entity.caption = dto.caption;
    entity.description = dto.description;
    entity.uploadedBy = dto.uploaded.by;
    entity.uploadedDate = dto.uploaded.date;
    entity.cameraLatitude = dto.cameraPosition.latitude;
    entity.cameraLongitude = dto.cameraPosition.longitude;
    entity.cameraAltitude = dto.cameraPosition.altitude;
    entity.cameraAngle = dto.cameraPosition.angle;
    return entity;
}

QList<PhotoEntity> PhotoMapper::toEntityList(const QList<PhotoDto> &dtos)
{
    QList<PhotoEntity> entities;
    entities.reserve(dtos.size());
    for (const PhotoDto &dto : dtos)
        entities.append(toEntity(dto));
    return entities;
}
