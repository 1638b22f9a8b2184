#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Typed reads of the GIS service's JSON members. An absent member and a
// null one read alike; a member of another kind fails with a type error
// (AppError) naming the member, so one bad value never passes as a default.
namespace DtoJson {

using Json = nlohmann::ordered_json;

// The member, or nullptr when absent or null. `object` must be an object.
const Json *member(const Json &object, const char *key);

std::optional<QString> optionalText(const Json &object, const char *key);
QString text(const Json &object, const char *key);
std::optional<qint64> optionalInteger(const Json &object, const char *key);
qint64 integer(const Json &object, const char *key);
// A JSON integer reads as the equal real.
std::optional<double> optionalReal(const Json &object, const char *key);
// The member when it is an object, an empty object when absent or null.
Json objectOrEmpty(const Json &object, const char *key);

// Fails with a type error unless the value is an object.
void requireObject(const Json &value, const QString &what);
void requireList(const Json &value, const QString &what);

// The text form of a value: text unchanged, integers in decimal, true and
// false as words, reals in their shortest round-trip form (three is "3.0"),
// arrays and objects as JSON text.
QString textForm(const Json &value);

// An integer unchanged; anything else through its text form parsed as a
// decimal integer. Fails with a number-format error when it does not parse.
qint64 integerFromValue(const Json &value);

// "text", "an integer", "a real", ... for messages.
QString kindName(const Json &value);

} // namespace DtoJson
