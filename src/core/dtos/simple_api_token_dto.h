#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The token block of an attributes page (a refreshed session token).
struct SimpleApiTokenDto
{
    QString token;

    static SimpleApiTokenDto fromJson(const nlohmann::ordered_json &json);

    bool operator==(const SimpleApiTokenDto &other) const = default;
};
