#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The signed-in user as the GIS service describes it.
struct UserDto
{
    qint64 userId = 0;
    QString userName;
    QString firstName;
    QString lastName;
    QString email;
    QString subscription;
    QString countryISO;

    static UserDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const UserDto &other) const = default;
};
