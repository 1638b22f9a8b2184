#include "entities/analysis_result_entity.h"

QString answerText(const nlohmann::ordered_json &answer)
{
    if (answer.is_string())
        return QString::fromStdString(answer.get<std::string>());
    if (answer.is_boolean())
        return answer.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    // nlohmann prints numbers as the shortest round-trip text, with ".0" on
    // whole reals, which is the stored form; lists and maps as JSON.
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
    result.answer = answer ? nlohmann::ordered_json(answer->toStdString()) : nlohmann::ordered_json();
    result.confidence = map.optionalReal(QStringLiteral("confidence"));
    const auto analyzed = map.optionalText(QStringLiteral("analyzed_at"));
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
    map.set(QStringLiteral("answer"), answerText(answer));
    map.set(QStringLiteral("confidence"), toRowValue(confidence));
    map.set(QStringLiteral("analyzed_at"), analyzedAt.toIsoString());
    return map;
}
