/*
 * Converts the signed-in user between JSON and UserDto with the same seven keys in both
 * directions.
 */
#include "dtos/user_dto.h"

#include "dtos/dto_json.h"

UserDto UserDto::fromJson(const nlohmann::ordered_json &json)
{
    DtoJson::requireObject(json, QStringLiteral("the user"));
    UserDto dto;
    // Absent or null members read as 0 or empty text, so a round trip writes them back as 0 and ""
    // rather than null.
    dto.userId = DtoJson::integer(json, "userId");
    dto.userName = DtoJson::text(json, "userName");
    dto.firstName = DtoJson::text(json, "firstName");
    dto.lastName = DtoJson::text(json, "lastName");
    dto.email = DtoJson::text(json, "email");
    dto.subscription = DtoJson::text(json, "subscription");
    dto.countryISO = DtoJson::text(json, "countryISO");
    return dto;
}

nlohmann::ordered_json UserDto::toJson() const
{
    return nlohmann::ordered_json{
        {"userId", userId},
        {"userName", userName.toStdString()},
        {"firstName", firstName.toStdString()},
        {"lastName", lastName.toStdString()},
        {"email", email.toStdString()},
        {"subscription", subscription.toStdString()},
        {"countryISO", countryISO.toStdString()},
    };
}
