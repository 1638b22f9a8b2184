/*
 * Reads who uploaded a photo and when, each nullopt when absent or null.
 */
#include "dtos/uploaded_dto.h"

#include "dtos/dto_json.h"

UploadedDto UploadedDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("uploaded"));
    return UploadedDto{DtoJson::optionalText(json, "by"), DtoJson::optionalText(json, "date")};
}
