/*
 * Plain record of a field's name, caption, type, size and decimal count, with JSON conversion and
 * memberwise equality.
 */
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// One field of a layer's field list.
struct FieldInfoDto
{
    QString fieldName;
    QString fieldCaption;
    QString fieldType;
    qint64 fieldSize = 0;
    qint64 fieldDec = 0;

    static FieldInfoDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const FieldInfoDto &other) const = default;
};
