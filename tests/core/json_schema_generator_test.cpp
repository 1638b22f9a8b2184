/*
 * Tests JsonSchemaGenerator on lists of analysis questions: the schema it builds, the prompt text,
 * and how a model's reply is mapped back to question ids. Properties are keyed by position in the
 * list, question_1 upward, never by the question's id, and parseResponse uses the same positions
 * to pair each answer with the id of the question at that place. Errors arrive as AppError, and
 * the tests compare the message text word for word through messageOf, so any change to a message
 * must be matched here.
 */
#include "utils/json_schema_generator.h"

#include "base/app_error.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;

// Layer and field name are fixed, so only id, label, answer type, options and prompt vary between
// tests; options default to none, which the enum check treats the same as an empty list.
AnalysisQuestionEntity question(qint64 id, const QString &label, const QString &type,
                                std::optional<QStringList> options = std::nullopt,
                                const QString &prompt = QStringLiteral("Look closely."))
{
    AnalysisQuestionEntity q;
    q.id = id;
    q.layerId = 101;
    q.fieldName = QStringLiteral("Pole Photo");
    q.questionLabel = label;
    q.promptTemplate = prompt;
    q.answerType = type;
    q.enumOptions = std::move(options);
    return q;
}

// Returns the AppError message, or "<no error>" when the call returns normally; any other
// exception type is not caught and fails the test.
QString messageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const AppError &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(JsonSchemaGenerator, SchemaHasMembersInOrderAndKeysByPosition)
{
    // The ids 7, 3, 9, 1 are out of order so that the keys visibly follow list position: id 7
    // becomes question_1 and id 1 becomes question_4. Enum options keep their case, and "text"
    // maps to a JSON string.
    const QList<AnalysisQuestionEntity> questions{
        question(7, QStringLiteral("Damaged?"), QStringLiteral("boolean")),
        question(3, QStringLiteral("Material"), QStringLiteral("enum"),
                 QStringList{QStringLiteral("Wood"), QStringLiteral("steel")}),
        question(9, QStringLiteral("Height"), QStringLiteral("number")),
        question(1, QStringLiteral("Notes"), QStringLiteral("text")),
    };
    // The whole dump is compared as one string, which relies on ordered_json keeping insertion
    // order; inside each property the order is type, then enum, then description.
    const std::string expected =
        R"({"type":"object","properties":{)"
        R"("question_1":{"type":"boolean","description":"Damaged?"},)"
        R"("question_2":{"type":"string","enum":["Wood","steel"],"description":"Material"},)"
        R"("question_3":{"type":"number","description":"Height"},)"
        R"("question_4":{"type":"string","description":"Notes"}},)"
        R"("required":["question_1","question_2","question_3","question_4"],"additionalProperties":false})";
    EXPECT_EQ(JsonSchemaGenerator::generateSchema(questions).dump(), expected);

    // A lone question with id 42 still gets question_1, so the id never enters the key.
    const json single =
        JsonSchemaGenerator::generateSchema({question(42, QStringLiteral("Only"), QStringLiteral("text"))});
    EXPECT_EQ(single["properties"].size(), 1u);
    EXPECT_TRUE(single["properties"].contains("question_1"));
    EXPECT_EQ(single["required"].dump(), R"(["question_1"])");
}

TEST(JsonSchemaGenerator, SchemaAndPromptErrors)
{
    // An empty options list and no options at all give the same error, which names the question by
    // its label.
    const QList<AnalysisQuestionEntity> withBadEnum{
        question(1, QStringLiteral("Fine"), QStringLiteral("boolean")),
        question(2, QStringLiteral("Colour"), QStringLiteral("enum"), QStringList{}),
    };
    EXPECT_EQ(messageOf([&] { JsonSchemaGenerator::generateSchema(withBadEnum); }),
              "Enum question \"Colour\" must have enum options");
    EXPECT_EQ(messageOf([&] {
                  JsonSchemaGenerator::generateSchema({question(2, QStringLiteral("Colour"), QStringLiteral("enum"))});
              }),
              "Enum question \"Colour\" must have enum options");
    // The prompt does not look at types or options.
    EXPECT_NO_THROW(JsonSchemaGenerator::generatePrompt(withBadEnum));

    // Answer types are matched by exact case: "Boolean" is refused while "boolean" is accepted.
    EXPECT_EQ(messageOf([] {
                  JsonSchemaGenerator::generateSchema({question(1, QStringLiteral("X"), QStringLiteral("Boolean"))});
              }),
              "Unsupported answer type: Boolean");
    EXPECT_EQ(messageOf([] { JsonSchemaGenerator::generateSchema({}); }),
              "Cannot generate schema from empty questions list");
    EXPECT_EQ(messageOf([] { JsonSchemaGenerator::generatePrompt({}); }),
              "Cannot generate prompt from empty questions list");
}

TEST(JsonSchemaGenerator, PromptTextLineByLine)
{
    const QString prompt = JsonSchemaGenerator::generatePrompt({
        question(1, QStringLiteral("A"), QStringLiteral("text"), std::nullopt, QStringLiteral("a")),
        question(2, QStringLiteral("Is it B?"), QStringLiteral("boolean"), std::nullopt,
                 QStringLiteral("first line\nsecond line")),
    });
    // Questions are numbered from 1, with the label followed by a colon and the prompt indented by
    // three spaces. Only the first line of a multi-line prompt is indented, because the prompt
    // text is inserted as it is.
    const QString expected = QStringLiteral(
        "You are analyzing a photo from a field inspection. Answer the following questions accurately based on "
        "what you observe in the image:\n"
        "\n"
        "1. A:\n"
        "   a\n"
        "\n"
        "2. Is it B?:\n"
        "   first line\nsecond line\n"
        "\n"
        "Provide your answers in JSON format with the exact structure specified. Be concise and accurate.\n");
    EXPECT_EQ(prompt, expected);
}

TEST(JsonSchemaGenerator, ParseResponseMapsPositionsToIdsAndIgnoresExtras)
{
    const QList<AnalysisQuestionEntity> questions{
        question(7, QStringLiteral("First"), QStringLiteral("boolean")),
        question(3, QStringLiteral("Second"), QStringLiteral("enum"), QStringList{QStringLiteral("a")}),
        question(5, QStringLiteral("Third"), QStringLiteral("number")),
    };
    // Keys are in reverse order and question_9 is extra; the answers come out in question order
    // with ids 7, 3, 5, and question_9 is dropped because there are only three positions.
    const json reply = json::parse(R"({"question_9":"ignored","question_3":2.5,"question_2":"a","question_1":false})");
    const AnswerMap answers = JsonSchemaGenerator::parseResponse(reply, questions);
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers.at(0).first, 7);
    EXPECT_EQ(answers.at(0).second, json(false));
    EXPECT_EQ(answers.at(1).first, 3);
    EXPECT_EQ(answers.at(1).second, json("a"));
    EXPECT_EQ(answers.at(2).first, 5);
    EXPECT_EQ(answers.at(2).second, json(2.5));
}

TEST(JsonSchemaGenerator, TypeTestPerAnswerType)
{
    struct Case
    {
        const char *type;
        const char *value;            // JSON text
        const char *kindWhenRejected; // nullptr: accepted
    };
    // kindWhenRejected is the name the error gives the reply's JSON kind. An integer is not a
    // boolean and a real number is not text, while 3, 2.5 and -0.0 all count as number.
    const Case cases[] = {
        {"boolean", "true", nullptr},   {"boolean", "\"true\"", "string"}, {"boolean", "1", "integer"},
        {"number", "3", nullptr},       {"number", "2.5", nullptr},        {"number", "-0.0", nullptr},
        {"number", "\"3\"", "string"},  {"number", "null", "null"},        {"enum", "\"x\"", nullptr},
        {"enum", "[\"a\"]", "array"},   {"text", "\"\"", nullptr},         {"text", "{}", "object"},
        {"text", "1.5", "real number"},
    };
    for (const Case &c : cases) {
        const QList<AnalysisQuestionEntity> questions{
            question(11, QStringLiteral("Q"), QString::fromLatin1(c.type), QStringList{QStringLiteral("x")})};
        json reply = json::object();
        reply["question_1"] = json::parse(c.value);
        if (!c.kindWhenRejected) {
            const AnswerMap answers = JsonSchemaGenerator::parseResponse(reply, questions);
            ASSERT_EQ(answers.size(), 1) << c.type << " " << c.value;
            EXPECT_EQ(answers.at(0).second, reply["question_1"]) << c.type << " " << c.value;
        } else {
            EXPECT_EQ(messageOf([&] { JsonSchemaGenerator::parseResponse(reply, questions); }),
                      QStringLiteral("Invalid answer type for question \"Q\": expected %1, got %2")
                          .arg(QString::fromLatin1(c.type), QString::fromLatin1(c.kindWhenRejected)))
                << c.type << " " << c.value;
        }
    }
}

// A model does not always keep to the schema it was given: an enum answer
// outside the options, or a text of any length, is refused like a wrong type.
TEST(JsonSchemaGenerator, AnswersOutsideTheOptionsOrOverlongAreRefused)
{
    // A text of exactly kMaxAnswerLength characters is accepted and one more is refused; the
    // expected message gives that limit as 10000.
    const QString longest(JsonSchemaGenerator::kMaxAnswerLength, QLatin1Char('t'));
    struct Case
    {
        QString type;
        QString answer;
        QString error; // empty: accepted
    };
    // Options are compared by exact case, so "Wood" fails against "wood", and an empty answer is
    // not an option either. For the overlong enum answer the length error is the one reported, not
    // the option error.
    const Case cases[] = {
        {QStringLiteral("enum"), QStringLiteral("wood"), {}},
        {QStringLiteral("enum"), QStringLiteral("Wood"),
         QStringLiteral("Invalid answer for question \"Q\": \"Wood\" is not one of its options")},
        {QStringLiteral("enum"), QString(),
         QStringLiteral("Invalid answer for question \"Q\": \"\" is not one of its options")},
        {QStringLiteral("text"), longest, {}},
        {QStringLiteral("text"), longest + QLatin1Char('t'),
         QStringLiteral("Answer for question \"Q\" is longer than 10000 characters")},
        {QStringLiteral("enum"), longest + QLatin1Char('t'),
         QStringLiteral("Answer for question \"Q\" is longer than 10000 characters")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString() + " " + c.answer.left(20).toStdString());
        const QList<AnalysisQuestionEntity> questions{
            question(11, QStringLiteral("Q"), c.type, QStringList{QStringLiteral("wood"), QStringLiteral("steel")})};
        json reply = json::object();
        reply["question_1"] = c.answer.toStdString();
        EXPECT_EQ(messageOf([&] { JsonSchemaGenerator::parseResponse(reply, questions); }),
                  c.error.isEmpty() ? QStringLiteral("<no error>") : c.error);
    }
}

TEST(JsonSchemaGenerator, ParseResponseStopsAtFirstMissingAnswer)
{
    const QList<AnalysisQuestionEntity> questions{
        question(1, QStringLiteral("Present"), QStringLiteral("text")),
        question(2, QStringLiteral("Absent"), QStringLiteral("text")),
        question(3, QStringLiteral("Wrong type"), QStringLiteral("boolean")),
    };
    // question_2 is missing and question_3 has the wrong type, yet only the missing-answer error
    // appears, so questions are checked in order and the first failure stops the parse.
    const json reply = json::parse(R"({"question_1":"ok","question_3":"yes"})");
    EXPECT_EQ(messageOf([&] { JsonSchemaGenerator::parseResponse(reply, questions); }),
              "Missing answer for question: Absent");
    // A reply that is an array rather than an object is reported as missing the answer to the
    // first question.
    EXPECT_EQ(messageOf([&] { JsonSchemaGenerator::parseResponse(json::array(), questions); }),
              "Missing answer for question: Present");
}
