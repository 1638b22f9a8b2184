#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// One field of a layer as listed in an attributes page.
struct FieldMetadataDto
{
    QString fieldName;
    QString fieldCaption;
    QString fieldType;

    static FieldMetadataDto fromJson(const nlohmann::ordered_json &json);
    // Photo fields hold the attachment id of the photo taken for them; the
    // service writes the type in any letter case.
    bool isPhotoField() const;

    bool operator==(const FieldMetadataDto &other) const = default;
};
