/*
 * Reads one photo attachment, taking its layer and feature ids from the caller and its nested
 * blocks from their own DTOs.
 */
#include "dtos/photo_dto.h"

#include "dtos/dto_json.h"

PhotoDto PhotoDto::fromJson(const nlohmann::ordered_json &json, qint64 layerId, qint64 primaryId)
{
    DtoJson::requireObject(json, QStringLiteral("an attachment"));
    PhotoDto dto;
    // A missing attachmentId reads as 0.
    dto.attachmentId = DtoJson::integer(json, "attachmentId");
    dto.layerId = layerId;
    dto.primaryId = primaryId;
    dto.caption = DtoJson::optionalText(json, "caption");
    dto.description = DtoJson::optionalText(json, "description");
    // Absent or null nested blocks yield all-nullopt members instead of failing.
    dto.uploaded = UploadedDto::fromJson(DtoJson::objectOrEmpty(json, "uploaded"));
    dto.cameraPosition = CameraPositionDto::fromJson(DtoJson::objectOrEmpty(json, "cameraPosition"));
    return dto;
}
