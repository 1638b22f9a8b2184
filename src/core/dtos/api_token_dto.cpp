/*
 * Reads the sign-in token block from a JSON object and writes its four strings back in the same
 * key order.
 */
#include "dtos/api_token_dto.h"

#include "dtos/dto_json.h"

ApiTokenDto ApiTokenDto::fromJson(const nlohmann::ordered_json &json)
{
    // Input that is not an object fails here, before any key is read.
    DtoJson::requireObject(json, QStringLiteral("the token block"));
    ApiTokenDto dto;
    dto.token = DtoJson::text(json, "token");
    dto.widgetToken = DtoJson::text(json, "widgetToken");
    dto.offlineToken = DtoJson::text(json, "offlineToken");
    dto.offlineDB = DtoJson::text(json, "offlineDB");
    return dto;
}

nlohmann::ordered_json ApiTokenDto::toJson() const
{
    // ordered_json keeps insertion order, so the output lists token, widgetToken, offlineToken and
    // offlineDB as written.
    return nlohmann::ordered_json{
        {"token", token.toStdString()},
        {"widgetToken", widgetToken.toStdString()},
        {"offlineToken", offlineToken.toStdString()},
        {"offlineDB", offlineDB.toStdString()},
    };
}
