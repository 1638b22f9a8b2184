/*
 * Reads a photo's camera position; each of the four numbers stays nullopt when absent or null, and
 * JSON integers read as reals.
 */
#include "dtos/camera_position_dto.h"

#include "dtos/dto_json.h"

CameraPositionDto CameraPositionDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("cameraPosition"));
    CameraPositionDto dto;
    dto.latitude = DtoJson::optionalReal(json, "latitude");
    dto.longitude = DtoJson::optionalReal(json, "longitude");
    dto.altitude = DtoJson::optionalReal(json, "altitude");
    dto.angle = DtoJson::optionalReal(json, "angle");
    return dto;
}
