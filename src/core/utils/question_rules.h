#pragma once

#include "base/app_error.h"
#include "entities/analysis_question_entity.h"

#include <QString>
#include <QStringList>

#include <optional>

// The rules a question must meet before it is stored, shared by the question
// editor and the command line so that both refuse the same input with the
// same words.
class QuestionRules
{
public:
    QuestionRules() = delete;

    static constexpr const char *kLabelRequired = "Please enter a question label";
    static constexpr const char *kPromptRequired = "Please enter a prompt template";
    static constexpr const char *kEnumNeedsOptions = "Enum type requires at least 2 options";
    static constexpr const char *kDuplicateLabel = "A question with this label already exists for this field";
    static constexpr int kMinimumEnumOptions = 2;

    // The stored answer types, in the order the editor offers them.
    static QStringList answerTypes();

    // Each gives the message of the failed rule, or an empty text. Surrounding
    // white space does not count as text.
    static QString labelError(const QString &label);
    static QString promptError(const QString &prompt);
    static QString optionsError(const QString &answerType, const std::optional<QStringList> &options);

    // The rows of an options editor as stored: trimmed, empty ones dropped,
    // repeats and order kept.
    static QStringList cleanOptions(const QStringList &rows);

    // Trims label and prompt, drops options of a type other than "enum",
    // then throws AppError with the first rule the question fails (label,
    // prompt, answer type, options).
    static AnalysisQuestionEntity checked(AnalysisQuestionEntity question);
};

// Adding a question whose label its layer and field already have. Replacing
// the other question would give it a new id and orphan its stored answers,
// so the store refuses instead.
class DuplicateQuestionLabelError : public AppError
{
public:
    DuplicateQuestionLabelError();
};
