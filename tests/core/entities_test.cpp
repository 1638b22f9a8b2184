/*
 * Tests that each stored entity type converts to and from a RowMap of named columns: PhotoEntity,
 * FeatureEntity, AnalysisQuestionEntity, AnalysisResultEntity and AnalysisBatchEntity. Each test
 * builds either a row or an entity, passes it through toMap or fromMap, and checks the column
 * order, the stored text of list and JSON columns, the defaults for missing keys, and that a round
 * trip gives an equal entity. Table-driven cases pair a stored value with its expected parse. In
 * those tables an invalid QVariant means the column is left out of the row entirely. The last test
 * checks that a column holding text of the wrong type throws AppError.
 */
#include "base/app_error.h"
#include "entities/analysis_batch_entity.h"
#include "entities/analysis_question_entity.h"
#include "entities/analysis_result_entity.h"
#include "entities/feature_entity.h"
#include "entities/photo_entity.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Collects column names in the order RowMap::entries yields them, so tests compare the exact
// column order toMap writes and not just the set of columns.
QStringList columnsOf(const RowMap &row)
{
    QStringList columns;
    for (const auto &entry : row.entries())
        columns.append(entry.first);
    return columns;
}

} // namespace

TEST(PhotoEntity, ReadsTheDuplicatesText)
{
    // One stored duplicates value and the list fromMap should produce; std::nullopt means the
    // whole text is rejected, not parsed in part.
    struct Case
    {
        QVariant stored;
        std::optional<QList<qint64>> expected;
    };
    // Pieces are split on commas and empty pieces are skipped, so "12, 15,,17" gives 12, 15, 17. A
    // space before a number is accepted, but any piece that is not an integer ("x", "1.5", a lone
    // space) discards the whole list. Only commas gives an empty list, while an empty string gives
    // null. A plain integer value reads as a one-element list, and repeats and negatives are kept.
    const Case cases[] = {
        {QStringLiteral("12, 15,,17"), QList<qint64>{12, 15, 17}},
        {QStringLiteral("12,x"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QVariant(), std::nullopt},
        {QStringLiteral(",,"), QList<qint64>{}},
        {QStringLiteral("3,3,-4"), QList<qint64>{3, 3, -4}},
        {QStringLiteral("12, ,15"), std::nullopt}, // a blank piece is not an integer
        {QStringLiteral("1.5"), std::nullopt},
        {QVariant(qint64(42)), QList<qint64>{42}},
    };
    for (const Case &c : cases) {
        // attachmentId is always present; duplicates is added only for valid stored values, so the
        // QVariant() case tests an absent key.
        RowMap row{{QStringLiteral("attachmentId"), QVariant(qint64(1))}};
        if (c.stored.isValid())
            row.set(QStringLiteral("duplicates"), c.stored);
        EXPECT_EQ(PhotoEntity::fromMap(row).duplicates, c.expected) << c.stored.toString().toStdString();
    }
}

TEST(PhotoEntity, WritesEveryColumnInOrderAndRoundTrips)
{
    PhotoEntity photo;
    photo.attachmentId = 4711;
    photo.layerId = 3;
    photo.primaryId = 77;
    photo.caption = QStringLiteral("front.jpg");
    photo.description = QStringLiteral("Photo1");
    photo.fingerprint = QStringLiteral("md5:abc");
    photo.duplicates = QList<qint64>{5, 6};
    photo.exifData = QStringLiteral(R"({"Make":"X"})");
    photo.uploadedBy = QStringLiteral("inspector");
    photo.uploadedDate = QStringLiteral("1700000000000");
    photo.cameraLatitude = -33.5;
    photo.cameraLongitude = 151.25;
    photo.cameraAltitude = 12.0;
    photo.cameraAngle = 270.0;

    const RowMap row = photo.toMap();
    // All 14 columns are written in this fixed order, with attachmentId in camelCase and the rest
    // in snake_case.
    EXPECT_EQ(columnsOf(row), (QStringList{"attachmentId", "layer_id", "primary_id", "caption", "description",
                                           "fingerprint", "duplicates", "exif_data", "uploaded_by", "uploaded_date",
                                           "camera_latitude", "camera_longitude", "camera_altitude", "camera_angle"}));
    // The duplicates list is stored as comma-joined text with no spaces.
    EXPECT_EQ(row.value(QStringLiteral("duplicates")).toString(), "5,6");
    // Reading the written row back must give an entity equal to the one written, field for field.
    EXPECT_EQ(PhotoEntity::fromMap(row), photo);

    // Absent fields are still written, as null, so storing replaces them.
    const RowMap bare = PhotoEntity{}.toMap();
    EXPECT_EQ(bare.size(), 14);
    EXPECT_TRUE(bare.isMissing(QStringLiteral("fingerprint")));
    EXPECT_TRUE(bare.isMissing(QStringLiteral("duplicates")));

    // An empty list is written as an empty string rather than null, so the column is present, yet
    // it reads back as nullopt and not as an empty list; the round trip is not exact for this one
    // value.
    PhotoEntity noDuplicates = photo;
    noDuplicates.duplicates = QList<qint64>{};
    const RowMap emptyList = noDuplicates.toMap();
    EXPECT_EQ(emptyList.value(QStringLiteral("duplicates")), QVariant(QString()));
    EXPECT_FALSE(emptyList.isMissing(QStringLiteral("duplicates")));
    EXPECT_EQ(PhotoEntity::fromMap(emptyList).duplicates, std::nullopt);
}

TEST(PhotoEntity, MissingKeysReadAsZeroAndNull)
{
    // A row holding only a null caption must read back equal to a default PhotoEntity, so every
    // missing key falls back to the default value.
    const PhotoEntity photo = PhotoEntity::fromMap(RowMap{{QStringLiteral("caption"), QVariant()}});
    EXPECT_EQ(photo, PhotoEntity{});
}

TEST(PhotoEntity, ExifMapIsNullUnlessTheTextIsAJsonObject)
{
    struct Case
    {
        std::optional<QString> exif;
        bool hasExif;
        bool hasMap;
    };
    // hasExifData is true for any non-empty text, even broken JSON, while getExifMap yields a map
    // only when the text parses to a JSON object; arrays and bare strings give null.
    const Case cases[] = {
        {std::nullopt, false, false},
        {QStringLiteral(""), false, false},
        {QStringLiteral("{not json"), true, false},
        {QStringLiteral("[1,2]"), true, false},
        {QStringLiteral("\"text\""), true, false},
        {QStringLiteral(R"({"Model":"Z","ISO":100})"), true, true},
    };
    for (const Case &c : cases) {
        PhotoEntity photo;
        photo.exifData = c.exif;
        EXPECT_EQ(photo.hasExifData(), c.hasExif) << c.exif.value_or("<null>").toStdString();
        EXPECT_EQ(photo.getExifMap().has_value(), c.hasMap) << c.exif.value_or("<null>").toStdString();
    }
    PhotoEntity photo;
    photo.exifData = QStringLiteral(R"({"Model":"Z","ISO":100})");
    const auto map = photo.getExifMap();
    ASSERT_TRUE(map);
    // The check is meaningful because "ISO" would sort before "Model"; getting "Model" first shows
    // text order is kept, not key order.
    EXPECT_EQ(map->begin().key(), "Model"); // member order kept
    EXPECT_EQ((*map)["ISO"], 100);
}

TEST(FeatureEntity, ReadsPhotoFieldsOnlyFromAnObjectOfTexts)
{
    struct Case
    {
        QVariant stored;
        PhotoFieldMap expected;
    };
    // photo_fields reads as an empty map unless the text is a JSON object whose every value is a
    // string; one number or null value empties the whole map, not just that entry.
    const Case cases[] = {
        {QVariant(), {}},
        {QStringLiteral(""), {}},
        {QStringLiteral("{broken"), {}},
        {QStringLiteral(R"(["1","2"])"), {}},
        {QStringLiteral(R"({"Photo1":"11","Photo2":12})"), {}},
        {QStringLiteral(R"({"Photo1":"11","Photo2":null})"), {}},
        {QStringLiteral(R"({"Zeta":"11","Alpha":"12"})"), {{"Zeta", "11"}, {"Alpha", "12"}}},
    };
    for (const Case &c : cases) {
        // layer_id and primary_id are fixed so only photo_fields varies between cases.
        RowMap row{{QStringLiteral("layer_id"), QVariant(qint64(1))},
                   {QStringLiteral("primary_id"), QVariant(qint64(2))}};
        if (c.stored.isValid())
            row.set(QStringLiteral("photo_fields"), c.stored);
        EXPECT_EQ(FeatureEntity::fromMap(row).photoFields, c.expected) << c.stored.toString().toStdString();
    }
}

TEST(FeatureEntity, WritesPhotoFieldsAsJsonOrNullAndFindsFieldsOfAPhoto)
{
    FeatureEntity feature;
    feature.layerId = 4;
    feature.primaryId = 9;
    feature.label = QStringLiteral("Pole 9");
    feature.photoFields = {{"Zeta", "11"}, {"Alpha", "12"}, {"Back", "11"}};

    const RowMap row = feature.toMap();
    EXPECT_EQ(columnsOf(row), (QStringList{"layer_id", "primary_id", "label", "photo_fields"}));
    // photo_fields is written as compact JSON in insertion order (Zeta, Alpha, Back), not sorted
    // by key.
    EXPECT_EQ(row.value(QStringLiteral("photo_fields")).toString(), R"({"Zeta":"11","Alpha":"12","Back":"11"})");
    EXPECT_EQ(FeatureEntity::fromMap(row), feature);

    // getPhotoFields lists, in map order, every field whose value is the given id as text: 11
    // matches Zeta and Back, and an id with no match gives an empty list.
    EXPECT_EQ(feature.getPhotoFields(11), (QStringList{"Zeta", "Back"}));
    EXPECT_EQ(feature.getPhotoFields(12), QStringList{"Alpha"});
    EXPECT_TRUE(feature.getPhotoFields(1).isEmpty());

    // An empty map is written as null rather than as "{}".
    EXPECT_TRUE(FeatureEntity{}.toMap().isMissing(QStringLiteral("photo_fields")));
}

TEST(AnalysisQuestionEntity, ReadsEnumOptionsOnlyFromAnArray)
{
    struct Case
    {
        QVariant stored;
        std::optional<QStringList> expected;
    };
    // enum_options reads only from a JSON array; objects, broken or empty text and a missing
    // column give null, while "[]" gives an empty list. Non-string elements are kept as their JSON
    // text, so 3, 2.5 and true become "3", "2.5" and "true".
    const Case cases[] = {
        {QVariant(), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("not json"), std::nullopt},
        {QStringLiteral(R"({"a":"b"})"), std::nullopt},
        {QStringLiteral("[]"), QStringList{}},
        {QStringLiteral(R"(["good","poor"])"), QStringList{"good", "poor"}},
        {QStringLiteral(R"(["a",3,2.5,true])"), QStringList{"a", "3", "2.5", "true"}},
    };
    for (const Case &c : cases) {
        RowMap row;
        if (c.stored.isValid())
            row.set(QStringLiteral("enum_options"), c.stored);
        EXPECT_EQ(AnalysisQuestionEntity::fromMap(row).enumOptions, c.expected) << c.stored.toString().toStdString();
    }
}

TEST(AnalysisQuestionEntity, DefaultsForMissingColumnsAndRejectsBadDates)
{
    // The two clock reads bracket the call because a missing created_at defaults to the current
    // time; the check can only bound it between them.
    const LocalDateTime before = LocalDateTime::now();
    const AnalysisQuestionEntity question = AnalysisQuestionEntity::fromMap(RowMap{});
    const LocalDateTime after = LocalDateTime::now();
    EXPECT_EQ(question.id, std::nullopt);
    EXPECT_EQ(question.answerType, "text");
    EXPECT_FALSE(question.isEnum());
    EXPECT_EQ(question.fieldName, "");
    EXPECT_EQ(question.orderIndex, 0);
    EXPECT_GE(question.createdAt.toMicrosecondsSinceEpoch(), before.toMicrosecondsSinceEpoch());
    EXPECT_LE(question.createdAt.toMicrosecondsSinceEpoch(), after.toMicrosecondsSinceEpoch());

    // A created_at that is present but not a parseable date throws AppError instead of falling
    // back to the current time.
    EXPECT_THROW(AnalysisQuestionEntity::fromMap(RowMap{{QStringLiteral("created_at"), QStringLiteral("soon")}}),
                 AppError);
}

TEST(AnalysisQuestionEntity, WritesIdOnlyWhenKnownAndRoundTrips)
{
    AnalysisQuestionEntity question;
    question.layerId = 2;
    question.fieldName = QStringLiteral("Photo1");
    question.questionLabel = QStringLiteral("condition");
    question.promptTemplate = QStringLiteral("How is the pole?");
    question.answerType = QStringLiteral("enum");
    question.enumOptions = QStringList{"good", "poor"};
    question.orderIndex = 3;
    question.createdAt = LocalDateTime::parse(QStringLiteral("2024-05-06T07:08:09.123456"));

    // Without an id, toMap leaves the id column out altogether rather than writing it as null.
    const RowMap unsaved = question.toMap();
    EXPECT_EQ(columnsOf(unsaved), (QStringList{"layer_id", "field_name", "question_label", "prompt_template",
                                               "answer_type", "enum_options", "order_index", "created_at"}));
    EXPECT_EQ(unsaved.value(QStringLiteral("enum_options")).toString(), R"(["good","poor"])");
    // created_at is written in ISO form with microsecond digits and no zone.
    EXPECT_EQ(unsaved.value(QStringLiteral("created_at")).toString(), "2024-05-06T07:08:09.123456");

    question.id = 5;
    const RowMap saved = question.toMap();
    // Once id is set it becomes the first column.
    EXPECT_EQ(saved.entries().first().first, "id");
    EXPECT_EQ(AnalysisQuestionEntity::fromMap(saved), question);
    EXPECT_TRUE(question.isEnum());

    // copyWith with a number changes only orderIndex; copying back with the old value 3 gives an
    // entity equal to the original.
    const AnalysisQuestionEntity moved = question.copyWith(9);
    EXPECT_EQ(moved.orderIndex, 9);
    EXPECT_EQ(moved.copyWith(3), question);
}

TEST(AnalysisResultEntity, StoresEveryAnswerAsText)
{
    using json = nlohmann::ordered_json;
    struct Case
    {
        json answer;
        const char *stored;
    };
    // The answer column always holds text: strings go in without JSON quotes, and other values go
    // in as their compact JSON dump. Floating values always show a decimal point or an exponent:
    // 3.0 stays "3.0", 1e20 is written out in full, and 1e21 switches to exponent form. Likewise
    // 1.5e-7 uses an exponent while 0.000001 does not, and null becomes the text "null".
    const Case cases[] = {
        {json("a crack"), "a crack"},
        {json(""), ""},
        {json(true), "true"},
        {json(false), "false"},
        {json(3), "3"},
        {json(-12), "-12"},
        {json(3.0), "3.0"},
        {json(0.1), "0.1"},
        {json(-2.5), "-2.5"},
        {json(1e20), "100000000000000000000.0"},
        {json(1e21), "1e+21"},
        {json(1.5e-7), "1.5e-7"},
        {json(0.000001), "0.000001"},
        {json::array({1, "a"}), R"([1,"a"])"},
        {json::object({{"b", 1}, {"a", 2}}), R"({"b":1,"a":2})"},
        {json(), "null"},
    };
    for (const Case &c : cases) {
        AnalysisResultEntity result;
        result.answer = c.answer;
        const RowMap row = result.toMap();
        EXPECT_EQ(row.value(QStringLiteral("answer")).toString(), QString::fromUtf8(c.stored)) << c.answer.dump();
        // Read back, every answer is the stored text.
        EXPECT_EQ(AnalysisResultEntity::fromMap(row).answer, json(c.stored)) << c.answer.dump();
    }
}

TEST(AnalysisResultEntity, WritesIdOnlyWhenKnownAndKeepsConfidence)
{
    AnalysisResultEntity result;
    result.attachmentId = 10;
    result.questionId = 3;
    result.modelId = QStringLiteral("vision/model");
    result.answer = true;
    // Without an id there are six columns; confidence and analyzed_at are written even though the
    // test never sets them.
    EXPECT_EQ(columnsOf(result.toMap()),
              (QStringList{"attachment_id", "question_id", "model_id", "answer", "confidence", "analyzed_at"}));

    result.id = 8;
    result.confidence = 0.75;
    const AnalysisResultEntity back = AnalysisResultEntity::fromMap(result.toMap());
    EXPECT_EQ(back.id, 8);
    EXPECT_EQ(back.confidence, 0.75);
    // The boolean answer true comes back as the string "true", not as a JSON boolean.
    EXPECT_EQ(back.answer, nlohmann::ordered_json("true"));
    // analyzedAt compares equal after the round trip, so its written text keeps everything
    // equality compares.
    EXPECT_EQ(back.analyzedAt, result.analyzedAt);
}

TEST(AnalysisBatchEntity, RowMapCopyAndDuration)
{
    AnalysisBatchEntity batch;
    batch.layerId = 1;
    batch.modelId = QStringLiteral("m");
    batch.startedAt = LocalDateTime::parse(QStringLiteral("2024-01-01T10:00:00.000"));

    RowMap row = batch.toMap();
    EXPECT_EQ(columnsOf(row), (QStringList{"layer_id", "field_name", "model_id", "photos_analyzed", "started_at",
                                           "completed_at", "status"}));
    // field_name and completed_at are unset and so written as null, status defaults to "running",
    // and duration is null while completedAt is absent.
    EXPECT_TRUE(row.isMissing(QStringLiteral("field_name")));
    EXPECT_TRUE(row.isMissing(QStringLiteral("completed_at")));
    EXPECT_EQ(row.value(QStringLiteral("status")).toString(), "running");
    EXPECT_EQ(batch.duration(), std::nullopt);

    const LocalDateTime end = LocalDateTime::parse(QStringLiteral("2024-01-01T10:01:30.000250"));
    // copyWith takes a struct of optional fields through designated initializers, which C++
    // requires to follow the struct's declaration order.
    const AnalysisBatchEntity done =
        batch.copyWith({.id = 4, .photosAnalyzed = 7, .status = QStringLiteral("completed"), .completedAt = end});
    EXPECT_EQ(done.id, 4);
    EXPECT_EQ(done.photosAnalyzed, 7);
    // duration is completedAt minus startedAt: 10:01:30.000250 minus 10:00:00.000 is 90 s plus 250
    // µs, or 90,000,250 µs.
    EXPECT_EQ(done.duration(), std::chrono::microseconds(90'000'250));
    EXPECT_EQ(done.toMap().entries().first().first, "id");
    EXPECT_EQ(done.toMap().value(QStringLiteral("completed_at")).toString(), "2024-01-01T10:01:30.000250");

    // Absent values keep what the batch holds; completedAt cannot go back to null.
    const AnalysisBatchEntity again = done.copyWith({.photosAnalyzed = 8});
    EXPECT_EQ(again.completedAt, end);
    EXPECT_EQ(again.status, "completed");
    EXPECT_EQ(again.id, 4);
}

TEST(RowMap, ReportsColumnsThatDoNotHoldTheirType)
{
    // "abc" cannot read as an integer, so fromMap throws AppError instead of reading zero;
    // optionalReal likewise throws for "north" rather than returning null, keeping a wrong-typed
    // value apart from an absent one.
    const RowMap row{{QStringLiteral("layer_id"), QStringLiteral("abc")},
                     {QStringLiteral("camera_angle"), QStringLiteral("north")}};
    EXPECT_THROW(PhotoEntity::fromMap(row), AppError);
    EXPECT_THROW(row.optionalReal(QStringLiteral("camera_angle")), AppError);
}
