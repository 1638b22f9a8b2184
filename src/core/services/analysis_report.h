#pragma once

#include "base/date_time_text.h"
#include "entities/analysis_question_entity.h"
#include "entities/analysis_result_entity.h"
#include "entities/feature_entity.h"
#include "entities/photo_entity.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class DatabaseService;

// One analysed photo of a report: the photo, its feature (none when the
// database has no feature with its layer and primary id) and its answers by
// question id, the newest stored answer of a question winning.
struct ReportRow
{
    PhotoEntity photo;
    std::optional<FeatureEntity> feature;
    QHash<qint64, AnalysisResultEntity> answers;
};

// The stored answers of one layer: one row per photo with at least one
// answer, and one line per row and question of the layer, row by row in
// photo order and, within a row, in question order. The screen, the export
// and the command-line report all read the cells from here.
class AnalysisReport
{
public:
    enum Column {
        AttachmentIdColumn,
        FeatureColumn,
        FieldColumn,
        QuestionColumn,
        AnswerColumn,
        ModelColumn,
        AnalyzedAtColumn,
        ColumnCount
    };

    static constexpr const char *kNotAnalyzed = "Not analyzed";

    qint64 layerId = 0;
    // The questions of the layer, ordered by field name and order index.
    QList<AnalysisQuestionEntity> questions;
    QList<ReportRow> rows;

    int photosAnalyzed() const { return static_cast<int>(rows.size()); }
    int questionsConfigured() const { return static_cast<int>(questions.size()); }
    qint64 lineCount() const { return qint64(rows.size()) * qint64(questions.size()); }

    const ReportRow &rowOfLine(qint64 line) const { return rows.at(line / questions.size()); }
    const AnalysisQuestionEntity &questionOfLine(qint64 line) const { return questions.at(line % questions.size()); }
    // The answer shown on the line; none when the photo has none to its question.
    const AnalysisResultEntity *answerOfLine(qint64 line) const;
    // The answer's text as stored; none when there is no answer or it has no value.
    std::optional<QString> answerTextOfLine(qint64 line) const;
    QString cellText(qint64 line, int column) const;

    static QStringList columnTitles();
    // "{year}-{MM}-{dd} {HH}:{mm}" from the fields as stored, no zone change.
    static QString formatDateTime(const LocalDateTime &time);

    // Builds the report of a layer from the questions, photos, answers and
    // features the database holds. Throws AppError when a read fails.
    static AnalysisReport build(DatabaseService &database, qint64 layerId);
    // The same through a read-only connection of its own to the database in
    // the folder, so it may run on any thread while the GUI thread keeps its
    // connection.
    static AnalysisReport buildFromFile(const QString &databasesDir, qint64 layerId);
};
