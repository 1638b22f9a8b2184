/*
 * Pairs the signed-in user with its token; fromJson and toJson use the keys result and apiToken.
 */
#pragma once

#include "dtos/api_token_dto.h"
#include "dtos/user_dto.h"

#include <nlohmann/json.hpp>

// The sign-in answer of the GIS service.
struct AuthResponseDto
{
    UserDto result;
    ApiTokenDto apiToken;

    static AuthResponseDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const AuthResponseDto &other) const = default;
};
