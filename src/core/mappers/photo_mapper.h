#pragma once

#include "dtos/photo_dto.h"
#include "entities/photo_entity.h"

#include <QList>

// A photo attachment of the GIS service as a stored record; fingerprint,
// duplicates and EXIF data start out absent.
class PhotoMapper
{
public:
    static PhotoEntity toEntity(const PhotoDto &dto);
    static QList<PhotoEntity> toEntityList(const QList<PhotoDto> &dtos);
};
