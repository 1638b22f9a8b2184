/*
 * Checks how stored analysis questions map to DTOs and back. All nine values survive a round trip,
 * including an unsaved question with no id and no options. List mapping keeps input order. The
 * four answer-type texts round-trip through AnswerTypes, while any other text is kept as written
 * and has no type.
 */
#include "dtos/analysis_question_dto.h"
#include "mappers/analysis_question_mapper.h"

#include <gtest/gtest.h>

namespace {

// Builds a fully filled enum question, so every field takes part in the round trip; the
// microseconds in createdAt must survive too.
AnalysisQuestionEntity storedQuestion(qint64 id, qint64 orderIndex)
{
    AnalysisQuestionEntity q;
    q.id = id;
    q.layerId = 102;
    q.fieldName = QStringLiteral("Lamp Photo");
    q.questionLabel = QStringLiteral("Lamp lit?");
    q.promptTemplate = QStringLiteral("Is the lamp on?");
    q.answerType = QStringLiteral("enum");
    q.enumOptions = QStringList{QStringLiteral("on"), QStringLiteral("off")};
    q.orderIndex = orderIndex;
    q.createdAt = LocalDateTime::parse(QStringLiteral("2024-05-06T07:08:09.123456"));
    return q;
}

} // namespace

TEST(AnalysisQuestionMapper, EntityAndDtoCarryTheSameNineValues)
{
    const AnalysisQuestionEntity entity = storedQuestion(5, 2);
    const AnalysisQuestionDto dto = AnalysisQuestionMapper::toDto(entity);
    EXPECT_EQ(dto.id, std::optional<qint64>(5));
    EXPECT_EQ(dto.layerId, 102);
    EXPECT_EQ(dto.fieldName, "Lamp Photo");
    EXPECT_EQ(dto.questionLabel, "Lamp lit?");
    EXPECT_EQ(dto.promptTemplate, "Is the lamp on?");
    EXPECT_EQ(dto.answerType, "enum");
    EXPECT_EQ(dto.enumOptions, entity.enumOptions);
    EXPECT_EQ(dto.orderIndex, 2);
    EXPECT_EQ(dto.createdAt, entity.createdAt);
    EXPECT_EQ(dto.toEntity(), entity);

    AnalysisQuestionEntity unsaved = storedQuestion(1, 0);
    // Clearing id and options gives the unsaved form, and both absent optionals must come back
    // absent.
    unsaved.id.reset();
    unsaved.enumOptions.reset();
    EXPECT_EQ(AnalysisQuestionMapper::toDto(unsaved).toEntity(), unsaved);
}

TEST(AnalysisQuestionMapper, ListKeepsOrder)
{
    const QList<AnalysisQuestionDto> dtos =
        AnalysisQuestionMapper::toDtoList({storedQuestion(9, 0), storedQuestion(4, 1), storedQuestion(6, 2)});
    ASSERT_EQ(dtos.size(), 3);
    EXPECT_EQ(dtos.at(0).id, std::optional<qint64>(9));
    EXPECT_EQ(dtos.at(1).id, std::optional<qint64>(4));
    EXPECT_EQ(dtos.at(2).id, std::optional<qint64>(6));
    EXPECT_TRUE(AnalysisQuestionMapper::toDtoList({}).isEmpty());
}

TEST(AnalysisQuestionMapper, AnswerTypeDisplay)
{
    // Only the four lowercase texts get a label; "Boolean" is shown as it is, and an empty type
    // stays empty.
    const std::pair<const char *, const char *> cases[] = {
        {"boolean", "Yes/No"}, {"enum", "Multiple Choice"}, {"number", "Number"},
        {"text", "Text"},      {"Boolean", "Boolean"},      {"", ""},
    };
    for (const auto &[type, shown] : cases) {
        AnalysisQuestionDto dto;
        dto.answerType = QString::fromLatin1(type);
        EXPECT_EQ(dto.answerTypeDisplay(), QString::fromLatin1(shown)) << type;
    }
}

// The four types are their stored texts both ways; any other text (a
// hand-written type, another case) is kept as it is and has no type.
TEST(AnalysisQuestionMapper, AnswerTypesAreTheirStoredTexts)
{
    for (const QString &text : AnswerTypes::texts()) {
        const std::optional<AnswerType> type = AnswerTypes::fromText(text);
        ASSERT_TRUE(type.has_value()) << text.toStdString();
        EXPECT_EQ(AnswerTypes::text(*type), text);
    }
    EXPECT_EQ(AnswerTypes::texts(), (QStringList{"boolean", "enum", "number", "text"}));
    // Capitalised, upper-case, empty or unknown texts give no type and no enum, and the DTO keeps
    // the text unchanged.
    for (const char *other : {"Boolean", "ENUM", "", "rating"}) {
        AnalysisQuestionEntity question;
        question.answerType = QString::fromLatin1(other);
        EXPECT_EQ(question.type(), std::nullopt) << other;
        EXPECT_FALSE(question.isEnum());
        EXPECT_EQ(AnalysisQuestionMapper::toDto(question).answerType, question.answerType);
    }
}
