/*
 * Turns analysis answers into text and maps analysis results to and from database rows. answerText
 * gives each JSON kind a fixed text form, with realText writing reals in their shortest round-trip
 * form. toMap stores the answer in that form, and fromMap reads the column back as a JSON string,
 * so a stored real 3.0 comes back as the text "3.0", not as a number.
 */
#include "entities/analysis_result_entity.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The shortest text that reads back as the same double, in plain decimal
// notation for magnitudes from 1e-6 up to 1e21 and with ".0" on whole
// values (the real three is "3.0"); exponent form only outside that range.
QString realText(double value)
{
    // NaN, the infinities and zero are settled first, because the digit logic below needs a
    // finite, nonzero magnitude.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Keeps the sign of negative zero.
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    std::array<char, 64> buffer{};
    // to_chars without a precision gives the shortest round-trip digits, e.g. 1234.5 as
    // 1.2345e+03.
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value), std::chars_format::scientific);
    const std::string scientific(buffer.data(), written.ptr);
    const auto ePos = scientific.find('e');
    std::string digits = scientific.substr(0, ePos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // value = 0.d1d2...dk x 10^n
    const int n = std::stoi(scientific.substr(ePos + 1)) + 1;
    const int k = static_cast<int>(digits.size());

    std::string text = value < 0 ? "-" : "";
    // Whole numbers are padded with zeros, e.g. 1.2e+03 (digits 12, n 4) gives 1200.0.
    if (k <= n && n <= 21) {
        text.append(digits).append(static_cast<size_t>(n - k), '0').append(".0");
    } else if (0 < n && n <= 21) {
        text.append(digits, 0, static_cast<size_t>(n)).append(".").append(digits, static_cast<size_t>(n));
    } else if (-6 < n && n <= 0) {
        text.append("0.").append(static_cast<size_t>(-n), '0').append(digits);
    } else {
        text.append(digits, 0, 1);
        if (k > 1)
            text.append(".").append(digits, 1);
        text.append(n - 1 >= 0 ? "e+" : "e-").append(std::to_string(std::abs(n - 1)));
    }
    return QString::fromStdString(text);
}

} // namespace

QString answerText(const nlohmann::ordered_json &answer)
{
    if (answer.is_string())
        return QString::fromStdString(answer.get<std::string>());
    if (answer.is_boolean())
        return answer.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    if (answer.is_number_float())
        return realText(answer.get<double>());
    // Integers print as plain decimals; lists, maps and null as JSON text.
    return QString::fromStdString(answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

AnalysisResultEntity AnalysisResultEntity::fromMap(const RowMap &map)
{
    AnalysisResultEntity result;
    result.id = map.optionalInteger(QStringLiteral("id"));
    result.attachmentId = map.integer(QStringLiteral("attachment_id"));
    result.questionId = map.integer(QStringLiteral("question_id"));
    result.modelId = map.text(QStringLiteral("model_id"));
    const auto answer = map.optionalText(QStringLiteral("answer"));
    // The column holds text, so the answer comes back as a JSON string even when it was a number
    // or a boolean when stored; an absent value gives JSON null.
    result.answer = answer ? nlohmann::ordered_json(answer->toStdString()) : nlohmann::ordered_json();
    result.confidence = map.optionalReal(QStringLiteral("confidence"));
    const auto analyzed = map.optionalText(QStringLiteral("analyzed_at"));
    // A row without analyzed_at gets the current time.
    result.analyzedAt = analyzed ? LocalDateTime::parse(*analyzed) : LocalDateTime::now();
    return result;
}

RowMap AnalysisResultEntity::toMap() const
{
    RowMap map;
    if (id)
        map.set(QStringLiteral("id"), QVariant(*id));
    map.set(QStringLiteral("attachment_id"), QVariant(attachmentId));
    map.set(QStringLiteral("question_id"), QVariant(questionId));
    map.set(QStringLiteral("model_id"), modelId);
    // A null answer is stored as the text "null", not as a database null.
    map.set(QStringLiteral("answer"), answerText(answer));
    map.set(QStringLiteral("confidence"), toRowValue(confidence));
    map.set(QStringLiteral("analyzed_at"), analyzedAt.toIsoString());
    return map;
}
