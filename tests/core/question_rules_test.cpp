/*
 * Tests QuestionRules::checked, which validates a draft analysis question and returns a cleaned
 * copy. On failure it throws AppError carrying the message of the first rule that fails, and the
 * rules are checked as label, prompt, answer type, then enum options.
 */
#include "utils/question_rules.h"

#include <gtest/gtest.h>

namespace {

// Layer and field stay fixed, so only label, prompt, answer type and options vary between cases.
AnalysisQuestionEntity draft(const QString &label, const QString &prompt, const QString &type,
                             std::optional<QStringList> options = std::nullopt)
{
    AnalysisQuestionEntity q;
    q.layerId = 7;
    q.fieldName = QStringLiteral("pole_photo");
    q.questionLabel = label;
    q.promptTemplate = prompt;
    q.answerType = type;
    q.enumOptions = std::move(options);
    return q;
}

} // namespace

// Both blank in "label before prompt" proves the label is checked first. Option rows are trimmed
// before counting, so only-blank rows mean no options.
TEST(QuestionRules, RefusesWithTheFirstFailedRule)
{
    struct Case
    {
        const char *name;
        AnalysisQuestionEntity question;
        QString message;
    };
    const QList<Case> cases = {
        {"blank label", draft(" \t\n", "prompt", "text"), QuestionRules::kLabelRequired},
        {"label before prompt", draft("", "", "text"), QuestionRules::kLabelRequired},
        {"blank prompt", draft("label", "  ", "text"), QuestionRules::kPromptRequired},
        {"unknown type", draft("label", "prompt", "date"), QStringLiteral("Unknown answer type: date")},
        {"enum without options", draft("label", "prompt", "enum"), QuestionRules::kEnumNeedsOptions},
        {"enum with blank rows", draft("label", "prompt", "enum", QStringList{"a", " ", ""}),
         QuestionRules::kEnumNeedsOptions},
    };
    for (const Case &c : cases) {
        try {
            QuestionRules::checked(c.question);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), c.message) << c.name;
        }
    }
}

// Quotes, a percent placeholder, an emoji and an inner newline survive unchanged, with only
// surrounding whitespace trimmed. Empty option rows are dropped. For a non-enum type any given
// options are cleared to nullopt.
TEST(QuestionRules, CleansWhatItAccepts)
{
    const QString odd = QStringLiteral("\"%1\" 50% ✅\nline two");
    const AnalysisQuestionEntity enumQuestion =
        QuestionRules::checked(draft("  " + odd + "  ", "\n" + odd, "enum", QStringList{" a ", "a", "", " b c "}));
    EXPECT_EQ(enumQuestion.questionLabel, odd);
    EXPECT_EQ(enumQuestion.promptTemplate, odd);
    // Repeats stay: the editor keeps what the user typed, only trimmed.
    EXPECT_EQ(enumQuestion.enumOptions, (QStringList{"a", "a", "b c"}));

    const AnalysisQuestionEntity number = QuestionRules::checked(draft("n", "p", "number", QStringList{"x", "y"}));
    EXPECT_EQ(number.enumOptions, std::nullopt);

    // The known answer types come back in alphabetical order.
    EXPECT_EQ(QuestionRules::answerTypes(), (QStringList{"boolean", "enum", "number", "text"}));
}
