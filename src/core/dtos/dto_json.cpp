/*
 * Implements the typed member reads. member() folds absent and null into nullptr, and each typed
 * reader builds on it and raises AppError through typeError when the kind differs. The plain
 * variants turn nullopt into empty text or zero. textForm and integerFromValue instead coerce a
 * value of any kind.
 */
#include "dtos/dto_json.h"

#include "base/app_error.h"
#include "entities/analysis_result_entity.h"

#include <limits>

namespace DtoJson {

namespace {

// Never returns; the message names the key, the expected kind and the actual kind, e.g. "count"
// should be an integer, but is text.
[[noreturn]] void typeError(const char *key, const QString &expected, const Json &value)
{
    throw AppError(QStringLiteral("Type error: \"%1\" should be %2, but is %3")
                       .arg(QString::fromUtf8(key), expected, kindName(value)));
}

} // namespace

QString kindName(const Json &value)
{
    // nlohmann stores non-negative parsed integers as number_unsigned, so both integer kinds must
    // map to the same word.
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::string:
        return QStringLiteral("text");
    case Json::value_t::boolean:
        return QStringLiteral("a boolean");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return QStringLiteral("an integer");
    case Json::value_t::number_float:
        return QStringLiteral("a real");
    case Json::value_t::object:
        return QStringLiteral("an object");
    case Json::value_t::array:
        return QStringLiteral("a list");
    // Reached for binary and discarded values.
    default:
        return QStringLiteral("an unexpected value");
    }
}

const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    // Treating null as absent lets optional members arrive as null without a type error.
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into object, so the pointer is valid only while object lives unchanged.
    return &*it;
}

std::optional<QString> optionalText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        typeError(key, QStringLiteral("text"), *value);
    return QString::fromStdString(value->get<std::string>());
}

QString text(const Json &object, const char *key)
{
    // An absent text and an empty one both give an empty QString, so callers cannot tell them
    // apart.
    return optionalText(object, key).value_or(QString());
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    // Non-negative JSON integers are stored unsigned; a value above the qint64 maximum, e.g.
    // 9223372036854775808, is rejected instead of wrapping to a negative number.
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            typeError(key, QStringLiteral("a 64-bit integer"), *value);
        return static_cast<qint64>(value->get<std::uint64_t>());
    }
    // Reals such as 3.0 are rejected here, not truncated.
    if (!value->is_number_integer())
        typeError(key, QStringLiteral("an integer"), *value);
    return value->get<qint64>();
}

qint64 integer(const Json &object, const char *key)
{
    // Absent or null reads as 0.
    return optionalInteger(object, key).value_or(0);
}

std::optional<double> optionalReal(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    // is_number accepts integers too, and they convert to the equal double.
    if (!value->is_number())
        typeError(key, QStringLiteral("a number"), *value);
    return value->get<double>();
}

Json objectOrEmpty(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return Json::object();
    if (!value->is_object())
        typeError(key, QStringLiteral("an object"), *value);
    // Returns a copy, so the result does not depend on object afterwards.
    return *value;
}

void requireObject(const Json &value, const QString &what)
{
    if (!value.is_object())
        throw AppError(QStringLiteral("Type error: %1 should be an object, but is %2").arg(what, kindName(value)));
}

void requireList(const Json &value, const QString &what)
{
    if (!value.is_array())
        throw AppError(QStringLiteral("Type error: %1 should be a list, but is %2").arg(what, kindName(value)));
}

QString textForm(const Json &value)
{
    // Containers dump as compact JSON; scalars go through answerText, so reals keep the ".0" form,
    // e.g. 3.0 gives "3.0".
    if (value.is_array() || value.is_object())
        return QString::fromStdString(value.dump());
    return answerText(value);
}

qint64 integerFromValue(const Json &value)
{
    // Signed integers pass straight through; unsigned ones go through text, so one above the
    // qint64 maximum fails to parse instead of wrapping.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    const QString textValue = textForm(value);
    bool ok = false;
    // Only plain decimal digits with an optional sign count as a number.
    const qint64 parsed = textValue.toLongLong(&ok, 10);
    // toLongLong ignores surrounding whitespace, so the trimmed check is what rejects e.g. " 42";
    // texts such as "3.0" or "true" fail the parse itself, while "42" gives 42.
    if (!ok || textValue.trimmed() != textValue)
        throw AppError(QStringLiteral("Invalid number: \"%1\"").arg(textValue));
    return parsed;
}

} // namespace DtoJson
