/*
 * Holds the question rules as static checks that each return either an error message or an empty
 * text. cleanOptions normalizes the rows of an options list. checked first trims and normalizes a
 * question and only then runs the same checks in a fixed order, throwing at the first failure.
 * This way the editor and the command line report one message for the same input.
 */
#include "utils/question_rules.h"

QStringList QuestionRules::answerTypes()
{
    return AnswerTypes::texts();
}

QString QuestionRules::labelError(const QString &label)
{
    return label.trimmed().isEmpty() ? QString::fromLatin1(kLabelRequired) : QString();
}

QString QuestionRules::promptError(const QString &prompt)
{
    return prompt.trimmed().isEmpty() ? QString::fromLatin1(kPromptRequired) : QString();
}

QString QuestionRules::optionsError(const QString &answerType, const std::optional<QStringList> &options)
{
    if (AnswerTypes::fromText(answerType) != AnswerType::Enum)
        return {};
    // A missing options list counts as zero options, so an enum with no list fails in the same way
    // as one with a single option. Rows of only spaces are not counted, because cleanOptions drops
    // them.
    const qsizetype count = options ? cleanOptions(*options).size() : 0;
    return count < kMinimumEnumOptions ? QString::fromLatin1(kEnumNeedsOptions) : QString();
}

QStringList QuestionRules::cleanOptions(const QStringList &rows)
{
    QStringList options;
    for (const QString &row : rows) {
        const QString option = row.trimmed();
        if (!option.isEmpty())
            options.append(option);
    }
    return options;
}

AnalysisQuestionEntity QuestionRules::checked(AnalysisQuestionEntity question)
{
    question.questionLabel = question.questionLabel.trimmed();
    question.promptTemplate = question.promptTemplate.trimmed();
    // The options are cleaned before they are counted. For example, {" Good", "", "Poor"} is
    // stored as two options and passes the two-option minimum.
    if (question.isEnum() && question.enumOptions)
        question.enumOptions = cleanOptions(*question.enumOptions);
    else if (!question.isEnum())
        question.enumOptions = std::nullopt;
    for (const QString &error : {labelError(question.questionLabel), promptError(question.promptTemplate)}) {
        if (!error.isEmpty())
            throw AppError(error);
    }
    // The type is checked after label and prompt, so a question that fails both gets the label
    // message.
    if (!answerTypes().contains(question.answerType))
        throw AppError(QStringLiteral("Unknown answer type: %1").arg(question.answerType));
    if (const QString error = optionsError(question.answerType, question.enumOptions); !error.isEmpty())
        throw AppError(error);
    return question;
}

DuplicateQuestionLabelError::DuplicateQuestionLabelError()
    : AppError(QString::fromLatin1(QuestionRules::kDuplicateLabel))
{
}
