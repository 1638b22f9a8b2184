/*
 * Maps analysis questions to and from database rows and names the answer types. Enum options are
 * stored as one JSON array text: toMap writes it, and fromMap reads it back through
 * parseEnumOptionsText, so a malformed column value becomes no options rather than an error.
 * AnswerTypes keeps the four type names in one switch, and fromText and texts are both derived
 * from it.
 */
#include "entities/analysis_question_entity.h"

#include <nlohmann/json.hpp>

std::optional<QStringList> parseEnumOptionsText(const std::optional<QString> &text)
{
    // Empty text counts as no options, the same as an absent column.
    if (!text || text->isEmpty())
        return std::nullopt;
    // The non-throwing parse marks invalid JSON as discarded instead of raising an exception.
    const auto parsed = nlohmann::ordered_json::parse(text->toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    QStringList options;
    for (const auto &element : parsed) {
        // Elements that are not text keep their JSON form, e.g. ["yes", 2, null] gives yes, 2 and
        // null.
        if (element.is_string())
            options.append(QString::fromStdString(element.get<std::string>()));
        else
            options.append(QString::fromStdString(element.dump()));
    }
    return options;
}

AnalysisQuestionEntity AnalysisQuestionEntity::fromMap(const RowMap &map)
{
    AnalysisQuestionEntity question;
    question.id = map.optionalInteger(QStringLiteral("id"));
    question.layerId = map.integer(QStringLiteral("layer_id"));
    question.fieldName = map.text(QStringLiteral("field_name"));
    question.questionLabel = map.text(QStringLiteral("question_label"));
    question.promptTemplate = map.text(QStringLiteral("prompt_template"));
    question.answerType = map.text(QStringLiteral("answer_type"), QStringLiteral("text"));
    question.enumOptions = parseEnumOptionsText(map.optionalText(QStringLiteral("enum_options")));
    question.orderIndex = map.integer(QStringLiteral("order_index"));
    const auto created = map.optionalText(QStringLiteral("created_at"));
    // A row without created_at gets the current time, so two reads of the same row can differ.
    question.createdAt = created ? LocalDateTime::parse(*created) : LocalDateTime::now();
    return question;
}

RowMap AnalysisQuestionEntity::toMap() const
{
    RowMap map;
    if (id)
        map.set(QStringLiteral("id"), QVariant(*id));
    map.set(QStringLiteral("layer_id"), QVariant(layerId));
    map.set(QStringLiteral("field_name"), fieldName);
    map.set(QStringLiteral("question_label"), questionLabel);
    map.set(QStringLiteral("prompt_template"), promptTemplate);
    map.set(QStringLiteral("answer_type"), answerType);
    // An empty option list still writes "[]", which reads back as an empty list, not as nullopt.
    QVariant options;
    if (enumOptions) {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const QString &option : *enumOptions)
            array.push_back(option.toStdString());
        options = QString::fromStdString(array.dump());
    }
    map.set(QStringLiteral("enum_options"), options);
    map.set(QStringLiteral("order_index"), QVariant(orderIndex));
    map.set(QStringLiteral("created_at"), createdAt.toIsoString());
    return map;
}

AnalysisQuestionEntity AnalysisQuestionEntity::copyWith(qint64 newOrderIndex) const
{
    AnalysisQuestionEntity copy = *this;
    copy.orderIndex = newOrderIndex;
    return copy;
}

QString AnswerTypes::text(AnswerType type)
{
    switch (type) {
    case AnswerType::Boolean:
        return QStringLiteral("boolean");
    case AnswerType::Enum:
        return QStringLiteral("enum");
    case AnswerType::Number:
        return QStringLiteral("number");
    case AnswerType::Text:
        // Text breaks out to the shared return, which also covers any value outside the enum.
        break;
    }
    return QStringLiteral("text");
}

std::optional<AnswerType> AnswerTypes::fromText(const QString &text)
{
    // Names are compared exactly, so "Boolean" with a capital letter gives nullopt.
    for (const AnswerType type : {AnswerType::Boolean, AnswerType::Enum, AnswerType::Number, AnswerType::Text}) {
        if (text == AnswerTypes::text(type))
            return type;
    }
    return std::nullopt;
}

QStringList AnswerTypes::texts()
{
    return {text(AnswerType::Boolean), text(AnswerType::Enum), text(AnswerType::Number), text(AnswerType::Text)};
}
