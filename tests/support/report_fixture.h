/*
 * Builds report-test data in a DatabaseService: question, photo and answer fill entities, and fill
 * inserts features, then photos, then questions, then results, returning the ids addQuestion gave
 * so tests need not guess how questions are numbered. Each result refers to one of those ids, so
 * questions must exist before results are inserted.
 */
#pragma once

// Stored answers of two layers for the analysis report: quoting traps in
// answers and labels, a photo without a feature, photos without a camera
// position, a question label shared by two photo fields, a repeated answer
// and a photo of another layer.

#include "services/database_service.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

namespace ReportFixture {

// Two layer ids, so data of one layer can be told from the other's.
constexpr qint64 kLayer = 101;
constexpr qint64 kOtherLayer = 202;
constexpr qint64 kPhotoNorth = 1001;  // feature 1, pole_photo, at 52.52 / 13.405
constexpr qint64 kPhotoOrphan = 1002; // feature 99 is not stored; base_photo; no position
constexpr qint64 kPhotoZero = 1003;   // feature 2 without label; pole_photo; at 0 / 0
constexpr qint64 kPhotoSilent = 1004; // no answers: not in the report
constexpr qint64 kPhotoOther = 2001;  // the other layer
// Holds a comma, inner quotes, a CRLF and a bare LF, so written CSV must quote it and keep both
// line breaks inside the field.
inline const QString kTrickyAnswer = QStringLiteral("Cracked, \"badly\"\r\nsee the base\nand top");
// Begins with '=', the form spreadsheet programs read as a formula.
inline const QString kFormulaAnswer = QStringLiteral("=HYPERLINK(\"http://x\")");
// Holds two non-ASCII characters, so a lossy encoding step changes the output.
inline const QString kUnicodeAnswer = QStringLiteral("Fine \u2713 \u00fc");

// Every field stays 0 until fill stores the id addQuestion returned for it.
struct Ids
{
    // In report order: base_photo (Condition, Rust level), then pole_photo
    // (Condition, Leaning?, Material).
    qint64 baseCondition = 0;
    qint64 rust = 0;
    qint64 poleCondition = 0;
    qint64 leaning = 0;
    qint64 material = 0;
    qint64 otherLayerQuestion = 0;
};

inline AnalysisQuestionEntity question(qint64 layerId, const QString &field, const QString &label, const QString &type,
                                       qint64 order)
{
    AnalysisQuestionEntity entity;
    entity.layerId = layerId;
    entity.fieldName = field;
    entity.questionLabel = label;
    entity.promptTemplate = label;
    entity.answerType = type;
    entity.orderIndex = order;
    return entity;
}

// The caption carries a comma and quotes, e.g. id 1001 gives IMG_1001, "raw".jpg, and the field
// name goes into description; a nullopt coordinate stands for a missing camera position.
inline PhotoEntity photo(qint64 id, qint64 layerId, qint64 primaryId, const QString &field,
                         std::optional<double> latitude, std::optional<double> longitude)
{
    PhotoEntity entity;
    entity.attachmentId = id;
    entity.layerId = layerId;
    entity.primaryId = primaryId;
    entity.caption = QStringLiteral("IMG_%1, \"raw\".jpg").arg(id);
    entity.description = field;
    entity.cameraLatitude = latitude;
    entity.cameraLongitude = longitude;
    return entity;
}

// Text goes in as a std::string and the time as text for LocalDateTime::parse; the model defaults
// to sandbox/vision.
inline AnalysisResultEntity answer(qint64 photoId, qint64 questionId, const QString &text, const QString &at,
                                   const QString &model = QStringLiteral("sandbox/vision"))
{
    AnalysisResultEntity entity;
    entity.attachmentId = photoId;
    entity.questionId = questionId;
    entity.modelId = model;
    entity.answer = text.toStdString();
    entity.analyzedAt = LocalDateTime::parse(at);
    return entity;
}

inline Ids fill(DatabaseService &database)
{
    FeatureEntity north;
    north.layerId = kLayer;
    north.primaryId = 1;
    // A comma and quotes in a feature label test quoting just as the answers do.
    north.label = QStringLiteral("Pole, \"North\" 7");
    FeatureEntity unlabeled;
    unlabeled.layerId = kLayer;
    unlabeled.primaryId = 2;
    // Same primaryId as north but on another layer, so primaryId alone does not pick one feature.
    FeatureEntity other;
    other.layerId = kOtherLayer;
    other.primaryId = 1;
    other.label = QStringLiteral("Other layer");
    database.insertFeatures({north, unlabeled, other});

    // kPhotoZero sits at 0 / 0 while kPhotoOrphan has no position, so a zero coordinate can be
    // checked apart from a missing one.
    database.insertPhotos({photo(kPhotoNorth, kLayer, 1, QStringLiteral("pole_photo"), 52.52, 13.405),
                           photo(kPhotoOrphan, kLayer, 99, QStringLiteral("base_photo"), std::nullopt, std::nullopt),
                           photo(kPhotoZero, kLayer, 2, QStringLiteral("pole_photo"), 0.0, 0.0),
                           photo(kPhotoSilent, kLayer, 1, QStringLiteral("pole_photo"), 52.0, 13.0),
                           photo(kPhotoOther, kOtherLayer, 1, QStringLiteral("pole_photo"), 48.1, 11.5)});

    Ids ids;
    const QString pole = QStringLiteral("pole_photo");
    const QString base = QStringLiteral("base_photo");
    // orderIndex restarts at 0 for each field, and both fields have a Condition question at 0, so
    // the label alone does not tell the two columns apart.
    ids.poleCondition = database.addQuestion(question(kLayer, pole, QStringLiteral("Condition"), "text", 0));
    ids.leaning = database.addQuestion(question(kLayer, pole, QStringLiteral("Leaning?"), "boolean", 1));
    ids.material = database.addQuestion(question(kLayer, pole, QStringLiteral("Material"), "enum", 2));
    ids.baseCondition = database.addQuestion(question(kLayer, base, QStringLiteral("Condition"), "text", 0));
    ids.rust = database.addQuestion(question(kLayer, base, QStringLiteral("Rust level"), "number", 1));
    ids.otherLayerQuestion = database.addQuestion(question(kOtherLayer, pole, QStringLiteral("Other?"), "text", 0));

    // The older answer to "Leaning?" is stored first; the newer one wins.
    database.insertResults({answer(kPhotoNorth, ids.poleCondition, kTrickyAnswer, "2025-03-07T09:05:00"),
                            answer(kPhotoNorth, ids.leaning, "false", "2025-03-01T08:00:00"),
                            answer(kPhotoNorth, ids.leaning, "true", "2025-03-07T09:05:30")});
    // The rust answer comes from other/model and is negative, while the formula answer keeps the
    // default model.
    database.insertResults({answer(kPhotoOrphan, ids.baseCondition, kFormulaAnswer, "2025-04-01T17:45:00"),
                            answer(kPhotoOrphan, ids.rust, "-3.5", "2025-04-01T17:45:00", "other/model")});
    database.insertResults({answer(kPhotoZero, ids.poleCondition, kUnicodeAnswer, "2025-04-02T00:00:00")});
    database.insertResults({answer(kPhotoOther, ids.otherLayerQuestion, "elsewhere", "2025-04-02T00:00:00")});
    return ids;
}

} // namespace ReportFixture
