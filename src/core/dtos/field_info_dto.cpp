/*
 * Reads and writes one field of a layer's field list; fromJson and toJson use the same five keys.
 */
#include "dtos/field_info_dto.h"

#include "dtos/dto_json.h"

FieldInfoDto FieldInfoDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("a field"));
    FieldInfoDto dto;
    dto.fieldName = DtoJson::text(json, "fieldName");
    dto.fieldCaption = DtoJson::text(json, "fieldCaption");
    dto.fieldType = DtoJson::text(json, "fieldType");
    // Absent or null size and decimals read as 0, so toJson writes 0 back rather than null.
    dto.fieldSize = DtoJson::integer(json, "fieldSize");
    dto.fieldDec = DtoJson::integer(json, "fieldDec");
    return dto;
}

nlohmann::ordered_json FieldInfoDto::toJson() const
{
    return nlohmann::ordered_json{
        {"fieldName", fieldName.toStdString()},
        {"fieldCaption", fieldCaption.toStdString()},
        {"fieldType", fieldType.toStdString()},
        {"fieldSize", fieldSize},
        {"fieldDec", fieldDec},
    };
}
