/*
 * Reads the token block; an absent or null token gives an empty QString.
 */
#include "dtos/simple_api_token_dto.h"

#include "dtos/dto_json.h"

SimpleApiTokenDto SimpleApiTokenDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("apiToken"));
    return SimpleApiTokenDto{DtoJson::text(json, "token")};
}
