/*
 * Builds a JSON Schema for the model's answer object and the prompt text from an ordered list of
 * analysis questions, and checks a parsed response against the same questions. Position ties the
 * three together: question i (counting from 0) is key question_{i+1} in the schema and the
 * response, and number i+1 in the prompt. So the same list in the same order must be passed to
 * each call. Failures are raised as AppError, and those about a single question name its label.
 */
#include "utils/json_schema_generator.h"

#include "base/app_error.h"

namespace {

// toStdString yields UTF-8, the encoding nlohmann::json expects in its strings.
std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

// Takes a 1-based position, so 1 gives "question_1".
QString JsonSchemaGenerator::answerKey(qsizetype position)
{
    return QStringLiteral("question_%1").arg(position);
}

// Integer is tested before real, so 3 reads as integer and 3.5 as real number. Used only to name
// what a response held in error messages.
QString JsonSchemaGenerator::kindName(const nlohmann::ordered_json &value)
{
    if (value.is_boolean())
        return QStringLiteral("boolean");
    if (value.is_number_integer())
        return QStringLiteral("integer");
    if (value.is_number_float())
        return QStringLiteral("real number");
    if (value.is_string())
        return QStringLiteral("string");
    if (value.is_array())
        return QStringLiteral("array");
    if (value.is_object())
        return QStringLiteral("object");
    return QStringLiteral("null");
}

nlohmann::ordered_json JsonSchemaGenerator::generateSchema(const QList<AnalysisQuestionEntity> &questions)
{
    if (questions.isEmpty())
        throw AppError(QStringLiteral("Cannot generate schema from empty questions list"));

    // ordered_json keeps insertion order, so properties and required list the questions in their
    // given order.
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    nlohmann::ordered_json required = nlohmann::ordered_json::array();
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const std::string key = utf8(answerKey(i + 1));
        required.push_back(key);
        properties[key] = _generatePropertySchema(questions.at(i));
    }

    nlohmann::ordered_json schema = nlohmann::ordered_json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    // Rejects any key besides the question keys. Because required lists every key, a conforming
    // answer holds exactly one value per question.
    schema["additionalProperties"] = false;
    return schema;
}

nlohmann::ordered_json JsonSchemaGenerator::_generatePropertySchema(const AnalysisQuestionEntity &question)
{
    // A nullopt type matches no branch and ends in the unsupported-type error, which quotes the
    // stored answerType text.
    const std::optional<AnswerType> type = question.type();
    nlohmann::ordered_json property = nlohmann::ordered_json::object();
    if (type == AnswerType::Boolean) {
        property["type"] = "boolean";
    } else if (type == AnswerType::Enum) {
        // An enum without options could admit no answer at all, so it is refused here.
        if (!question.enumOptions || question.enumOptions->isEmpty())
            throw AppError(QStringLiteral("Enum question \"%1\" must have enum options").arg(question.questionLabel));
        property["type"] = "string";
        nlohmann::ordered_json options = nlohmann::ordered_json::array();
        for (const QString &option : *question.enumOptions)
            options.push_back(utf8(option));
        property["enum"] = std::move(options);
    } else if (type == AnswerType::Number) {
        property["type"] = "number";
    } else if (type == AnswerType::Text) {
        property["type"] = "string";
    } else {
        throw AppError(QStringLiteral("Unsupported answer type: %1").arg(question.answerType));
    }
    property["description"] = utf8(question.questionLabel);
    return property;
}

QString JsonSchemaGenerator::generatePrompt(const QList<AnalysisQuestionEntity> &questions)
{
    if (questions.isEmpty())
        throw AppError(QStringLiteral("Cannot generate prompt from empty questions list"));

    QString prompt = QStringLiteral("You are analyzing a photo from a field inspection. Answer the following questions "
                                    "accurately based on what you observe in the image:\n\n");
    // Each question yields "N. label:", then its prompt template indented by three spaces, then a
    // blank line, e.g. "1. Roof visible:\n   ...\n\n".
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const AnalysisQuestionEntity &question = questions.at(i);
        prompt += QString::number(i + 1) + QStringLiteral(". ") + question.questionLabel + QStringLiteral(":\n");
        prompt += QStringLiteral("   ") + question.promptTemplate + QStringLiteral("\n\n");
    }
    prompt += QStringLiteral("Provide your answers in JSON format with the exact structure specified. "
                             "Be concise and accurate.\n");
    return prompt;
}

AnswerMap JsonSchemaGenerator::parseResponse(const nlohmann::ordered_json &response,
                                             const QList<AnalysisQuestionEntity> &questions)
{
    AnswerMap answers;
    for (qsizetype i = 0; i < questions.size(); ++i) {
        const AnalysisQuestionEntity &question = questions.at(i);
        const std::string key = utf8(answerKey(i + 1));
        // A response that is not an object counts as missing every key, so it fails on the first
        // question. Keys that were not asked for are ignored.
        const auto member = response.is_object() ? response.find(key) : response.end();
        if (member == response.end())
            throw AppError(QStringLiteral("Missing answer for question: %1").arg(question.questionLabel));
        // The type is taken from the stored answerType text through _validateAnswerType. Number
        // accepts integers and reals alike.
        if (!_validateAnswerType(*member, question.answerType)) {
            throw AppError(QStringLiteral("Invalid answer type for question \"%1\": expected %2, got %3")
                               .arg(question.questionLabel, question.answerType, kindName(*member)));
        }
        if (member->is_string()) {
            const QString text = QString::fromStdString(member->get<std::string>());
            // QString size counts UTF-16 code units, so the limit applies to those and not to the
            // bytes of the UTF-8 text.
            if (text.size() > kMaxAnswerLength)
                throw AppError(QStringLiteral("Answer for question \"%1\" is longer than %2 characters")
                                   .arg(question.questionLabel, QString::number(kMaxAnswerLength)));
            // An enum answer must equal one of the options exactly, including case.
            if (question.isEnum() && !(question.enumOptions && question.enumOptions->contains(text))) {
                throw AppError(QStringLiteral("Invalid answer for question \"%1\": \"%2\" is not one of its options")
                                   .arg(question.questionLabel, text));
            }
        }
        // Stores the JSON value against the question id, or 0 when the question has none. Pairs
        // come out in question order.
        answers.append(std::make_pair(question.id.value_or(0), *member));
    }
    return answers;
}

bool JsonSchemaGenerator::_validateAnswerType(const nlohmann::ordered_json &value, const QString &answerType)
{
    // Unknown type text gives false, which parseResponse reports as an invalid answer type.
    const std::optional<AnswerType> type = AnswerTypes::fromText(answerType);
    if (!type)
        return false;
    switch (*type) {
    case AnswerType::Boolean:
        return value.is_boolean();
    case AnswerType::Enum:
    case AnswerType::Text:
        return value.is_string();
    case AnswerType::Number:
        return value.is_number();
    }
    // Reached only by a value outside the four enumerators.
    return false;
}
