/*
 * Declares the four token strings of the sign-in block, with JSON reading, JSON writing and
 * memberwise equality.
 */
#pragma once

#include <QString>

#include <nlohmann/json.hpp>

// The token block of the sign-in answer.
struct ApiTokenDto
{
    QString token;
    QString widgetToken;
    QString offlineToken;
    QString offlineDB;

    static ApiTokenDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const ApiTokenDto &other) const = default;
};
