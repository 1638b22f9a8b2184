/*
 * Reads a layer field's name, caption and type from an attributes page and tells photo fields
 * apart.
 */
#include "dtos/field_metadata_dto.h"

#include "dtos/dto_json.h"

FieldMetadataDto FieldMetadataDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("a field"));
    FieldMetadataDto dto;
    // Absent or null members give empty text.
    dto.fieldName = DtoJson::text(json, "fieldName");
    dto.fieldCaption = DtoJson::text(json, "fieldCaption");
    dto.fieldType = DtoJson::text(json, "fieldType");
    return dto;
}

bool FieldMetadataDto::isPhotoField() const
{
    return fieldType.toLower() == QLatin1String("photo");
}
