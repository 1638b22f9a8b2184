/*
 * Tests the JSON readers and writers of the DTOs. Missing or null members take defaults, while a
 * member of the wrong JSON kind throws AppError. toJson writes keys in a fixed order, which dumps
 * of ordered_json make visible. AttributesResponseDto turns a page of features into feature and
 * photo records. It skips features without a usable primary id, names them in skipped, and keeps
 * only photo fields with non-empty values.
 */
#include "base/app_error.h"
#include "dtos/attributes_response_dto.h"
#include "dtos/auth_response_dto.h"
#include "dtos/dto_json.h"
#include "dtos/field_info_dto.h"

#include <gtest/gtest.h>

using Json = nlohmann::ordered_json;

namespace {

// Wraps features and fields in the result and geomResult nesting fromJson reads, for layer 101
// with pole_number as label field and geoloomfid as primary id field.
AttributesResponseDto page(const Json &features, const Json &fields = Json::array())
{
    const Json json = {{"result", {{"fields", fields}, {"geomResult", {{"features", features}}}}}};
    return AttributesResponseDto::fromJson(json, 101, QStringLiteral("pole_number"), QStringLiteral("geoloomfid"));
}

// Three photo fields spelt PHOTO, Photo and photo plus one String field, so the field type is
// shown to match in any case.
Json photoFields()
{
    return Json::array({{{"fieldName", "pole_photo"}, {"fieldType", "PHOTO"}},
                        {{"fieldName", "base_photo"}, {"fieldType", "Photo"}},
                        {{"fieldName", "tag_photo"}, {"fieldType", "photo"}},
                        {{"fieldName", "pole_number"}, {"fieldType", "String"}}});
}

} // namespace

TEST(AuthResponseDto, MissingBlocksTakeDefaultsAndToJsonKeepsKeyOrder)
{
    // An empty object has neither result nor apiToken, so both blocks come out default-built.
    const AuthResponseDto empty = AuthResponseDto::fromJson(Json::object());
    EXPECT_EQ(empty.result.userId, 0);
    EXPECT_TRUE(empty.result.email.isEmpty());
    EXPECT_TRUE(empty.apiToken.token.isEmpty());

    const Json full = Json::parse(R"({"result":{"userId":7,"userName":"u","firstName":"F","lastName":"L",
        "email":"e@x","subscription":"s","countryISO":"NL"},
        "apiToken":{"token":"t","widgetToken":"w","offlineToken":"o","offlineDB":"d"}})");
    const AuthResponseDto dto = AuthResponseDto::fromJson(full);
    EXPECT_EQ(dto.result.userId, 7);
    EXPECT_EQ(dto.apiToken.token, QStringLiteral("t"));
    // ordered_json keeps insertion order, so equal dumps mean toJson wrote the same keys in the
    // same order as the input.
    EXPECT_EQ(dto.toJson().dump(), full.dump());

    // Null members and a null block count as missing, unlike the members of the wrong kind in the
    // next test.
    const Json nulls = Json::parse(R"({"result":{"userId":null,"email":null},"apiToken":null})");
    EXPECT_EQ(AuthResponseDto::fromJson(nulls).result, UserDto{});
}

TEST(AuthResponseDto, MemberOfTheWrongKindFails)
{
    for (const char *text :
         {R"({"result":{"userId":"7"}})", R"({"result":{"email":5}})", R"({"apiToken":"abc"})", R"({"result":[1]})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(AuthResponseDto::fromJson(Json::parse(text)), AppError);
    }
}

TEST(FieldInfoDto, ReadsDefaultsAndWritesKeysInOrder)
{
    const FieldInfoDto dto = FieldInfoDto::fromJson(Json::parse(R"({"fieldType":"Photo","fieldName":"p"})"));
    // fieldSize is absent and defaults to 0; toJson also writes the absent fieldCaption and
    // fieldDec with their defaults.
    EXPECT_EQ(dto.fieldSize, 0);
    EXPECT_EQ(dto.toJson().dump(),
              R"({"fieldName":"p","fieldCaption":"","fieldType":"Photo","fieldSize":0,"fieldDec":0})");
    // 1.5 is not an integer, so a fractional size is refused instead of being cut down.
    EXPECT_THROW(FieldInfoDto::fromJson(Json::parse(R"({"fieldSize":1.5})")), AppError);
}

TEST(DtoJson, TextFormOfValues)
{
    // A whole double keeps its .0 so 3.0 stays apart from the integer 3, and 0.1 and 1234567.25
    // print without exponent or extra digits.
    const std::pair<Json, QString> cases[] = {
        {Json("abc"), QStringLiteral("abc")}, {Json(-42), QStringLiteral("-42")},
        {Json(true), QStringLiteral("true")}, {Json(3.0), QStringLiteral("3.0")},
        {Json(0.1), QStringLiteral("0.1")},   {Json(1234567.25), QStringLiteral("1234567.25")},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(DtoJson::textForm(value), expected) << value.dump();
}

TEST(AttributesResponseDto, PrimaryIdFromIntegerOrTextAndSkippedFeatures)
{
    // Three of six features are kept: the second has no properties, the third no geoloomfid and
    // the fourth a null one.
    const AttributesResponseDto dto = page(Json::parse(R"([
        {"properties":{"geoloomfid":1,"pole_number":"A"}},
        {"attachments":[{"attachmentId":9}]},
        {"properties":{"pole_number":"no id"}},
        {"properties":{"geoloomfid":null}},
        {"properties":{"geoloomfid":"1234","pole_number":12.0}},
        {"properties":{"geoloomfid":-5}}
    ])"));
    ASSERT_EQ(dto.features.size(), 3);
    EXPECT_EQ(dto.features[0].primaryId, 1);
    EXPECT_EQ(dto.features[0].label, QStringLiteral("A"));
    // A geoloomfid given as the text 1234 is read as the number 1234.
    EXPECT_EQ(dto.features[1].primaryId, 1234);
    // A numeric label goes through the text form, so 12.0 keeps its decimal.
    EXPECT_EQ(dto.features[1].label, QStringLiteral("12.0"));
    EXPECT_EQ(dto.features[2].primaryId, -5);
    // The feature with id -5 has no pole_number, so its label is absent rather than an empty
    // string.
    EXPECT_FALSE(dto.features[2].label.has_value());
    // The only attachment sits on a feature without properties and is dropped with it.
    EXPECT_TRUE(dto.photos.isEmpty());
    EXPECT_EQ(dto.features[0].layerId, 101);
}

TEST(AttributesResponseDto, FeatureWhosePrimaryValueIsNotANumberIsSkippedAndNamed)
{
    // Text with a letter, an empty string, a fraction, a leading space and a boolean are each
    // refused as a primary id.
    for (const char *value : {R"("12a")", R"("")", "12.5", R"(" 12")", "true"}) {
        SCOPED_TRACE(value);
        const Json features =
            Json::parse(std::string(R"([{"properties":{"geoloomfid":1}},{"properties":{"geoloomfid":)") + value
                        + R"(}},{"properties":{"geoloomfid":3}}])");
        const AttributesResponseDto dto = page(features);
        // The bad middle feature is left out while features 1 and 3 stay, and one message names
        // it.
        ASSERT_EQ(dto.features.size(), 2);
        EXPECT_EQ(dto.features[0].primaryId, 1);
        EXPECT_EQ(dto.features[1].primaryId, 3);
        ASSERT_EQ(dto.skipped.size(), 1);
        EXPECT_TRUE(
            dto.skipped.first().startsWith(QStringLiteral("Skipped a feature whose geoloomfid is not a number: ")))
            << dto.skipped.first().toStdString();
    }
}

TEST(AttributesResponseDto, PhotoFieldsInAnyCaseAndOnlyWithNonEmptyValues)
{
    // tag_photo holds the number 77 and is kept as text, while the empty base_photo and feature
    // 2's null one are left out.
    const AttributesResponseDto dto =
        page(Json::parse(
                 R"([{"properties":{"geoloomfid":1,"tag_photo":77,"pole_photo":"55","base_photo":"","pole_number":"P"}},
                         {"properties":{"geoloomfid":2,"base_photo":null}}])"),
             photoFields());
    ASSERT_EQ(dto.features.size(), 2);
    // Map order follows the layer's field order, not the properties'.
    const PhotoFieldMap expected{{QStringLiteral("pole_photo"), QStringLiteral("55")},
                                 {QStringLiteral("tag_photo"), QStringLiteral("77")}};
    EXPECT_EQ(dto.features[0].photoFields, expected);
    EXPECT_TRUE(dto.features[1].photoFields.isEmpty());
}

TEST(AttributesResponseDto, BadAttachmentDropsTheRestOfItsFeatureOnly)
{
    // Feature 1's numeric caption on attachment 12 ends reading of that feature's attachments, so
    // 12 and 13 are lost and 11 stays; feature 2's attachment has no id.
    const AttributesResponseDto dto = page(Json::parse(R"([
        {"properties":{"geoloomfid":1},"attachments":[
            {"attachmentId":11,"caption":"ok"},
            {"attachmentId":12,"caption":42},
            {"attachmentId":13}]},
        {"properties":{"geoloomfid":2},"attachments":[
            {"caption":"no id","uploaded":{"by":"x"},"cameraPosition":{"latitude":52,"angle":1.5}}]}
    ])"));
    ASSERT_EQ(dto.features.size(), 2);
    ASSERT_EQ(dto.photos.size(), 2);
    EXPECT_EQ(dto.photos[0].attachmentId, 11);
    EXPECT_EQ(dto.photos[0].primaryId, 1);
    // A missing attachmentId becomes 0, while primaryId and layerId come from the feature around
    // it.
    EXPECT_EQ(dto.photos[1].attachmentId, 0);
    EXPECT_EQ(dto.photos[1].primaryId, 2);
    EXPECT_EQ(dto.photos[1].layerId, 101);
    EXPECT_EQ(dto.photos[1].uploaded.by, QStringLiteral("x"));
    // uploaded.date and cameraPosition.altitude are absent in the input and stay empty optionals.
    EXPECT_FALSE(dto.photos[1].uploaded.date.has_value());
    EXPECT_EQ(dto.photos[1].cameraPosition.latitude, 52.0);
    EXPECT_EQ(dto.photos[1].cameraPosition.angle, 1.5);
    EXPECT_FALSE(dto.photos[1].cameraPosition.altitude.has_value());
}

TEST(AttributesResponseDto, PagingAndTokenBlocks)
{
    // An empty object gives zero page counts, no current page and an empty token.
    const AttributesResponseDto bare = AttributesResponseDto::fromJson(Json::object(), 1, {}, QStringLiteral("id"));
    EXPECT_EQ(bare.resultInfo.totalPages, 0);
    EXPECT_EQ(bare.resultInfo.totalResults, 0);
    EXPECT_FALSE(bare.resultInfo.currentPage.has_value());
    EXPECT_TRUE(bare.apiToken.token.isEmpty());

    const AttributesResponseDto full = AttributesResponseDto::fromJson(
        Json::parse(R"({"resultInfo":{"totalPages":3,"totalResults":120,"pageLength":50},"apiToken":{"token":"n"}})"),
        1, {}, QStringLiteral("id"));
    EXPECT_EQ(full.resultInfo.totalPages, 3);
    EXPECT_EQ(full.resultInfo.totalResults, 120);
    EXPECT_EQ(full.resultInfo.pageLength, 50);
    EXPECT_EQ(full.apiToken.token, QStringLiteral("n"));

    // A page count given as text, fields as an object or holding a number, and features as an
    // object each throw.
    for (const char *text : {R"({"resultInfo":{"totalPages":"3"}})", R"({"result":{"fields":{}}})",
                             R"({"result":{"fields":[1]}})", R"({"result":{"geomResult":{"features":{}}}})"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(AttributesResponseDto::fromJson(Json::parse(text), 1, {}, QStringLiteral("id")), AppError);
    }
}
