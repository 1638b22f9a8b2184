#pragma once

#include "entities/analysis_question_entity.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <utility>

// Question id → answer value as the model gave it, in question order.
using AnswerMap = QList<std::pair<qint64, nlohmann::ordered_json>>;

// Turns the questions of one photo into the JSON Schema and the prompt of a
// structured model call, and maps the model's reply back to question ids.
// Answers are keyed by the question's position ("question_1", …), so the
// same list in the same order must go to all three operations.
class JsonSchemaGenerator
{
public:
    JsonSchemaGenerator() = delete;

    static nlohmann::ordered_json generateSchema(const QList<AnalysisQuestionEntity> &questions);
    static QString generatePrompt(const QList<AnalysisQuestionEntity> &questions);
    // Besides the type, an enum answer must be one of the question's options
    // and a text answer no longer than kMaxAnswerLength characters: what the
    // schema asked for is not always what a model sends.
    static AnswerMap parseResponse(const nlohmann::ordered_json &response,
                                   const QList<AnalysisQuestionEntity> &questions);

    // Far beyond any real answer to a question about a photo, and small
    // enough to store and show.
    static constexpr qsizetype kMaxAnswerLength = 10000;

    // "question_{position}" with position counting from 1.
    static QString answerKey(qsizetype position);
    // "integer", "real number", "string", "boolean", "null", "array", "object".
    static QString kindName(const nlohmann::ordered_json &value);

private:
    static nlohmann::ordered_json _generatePropertySchema(const AnalysisQuestionEntity &question);
    static bool _validateAnswerType(const nlohmann::ordered_json &value, const QString &answerType);
};
