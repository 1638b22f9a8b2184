/*
 * Reads and writes the sign-in answer, handing each of its two blocks to its own DTO.
 */
#include "dtos/auth_response_dto.h"

#include "dtos/dto_json.h"

AuthResponseDto AuthResponseDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("the sign-in answer"));
    AuthResponseDto dto;
    // An absent or null block yields an empty object, so the user fields take their defaults
    // instead of failing.
    dto.result = UserDto::fromJson(DtoJson::objectOrEmpty(json, "result"));
    dto.apiToken = ApiTokenDto::fromJson(DtoJson::objectOrEmpty(json, "apiToken"));
    return dto;
}

nlohmann::ordered_json AuthResponseDto::toJson() const
{
    return nlohmann::ordered_json{
        {"result", result.toJson()},
        {"apiToken", apiToken.toJson()},
    };
}
