/*
 * Builds a layer's analysis report from the database and answers its cells. build() keeps the
 * layer's questions that have ids and groups the stored answers by photo and question. Each photo
 * with at least one answer becomes a row with its feature, if one is found. A line number splits
 * into a row and a question, and cellText() formats the cell of one column on it.
 */
#include "services/analysis_report.h"

#include "services/database_service.h"

#include <utility>

namespace {

// Pads to two digits, for example 7 becomes "07".
QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

const AnalysisResultEntity *AnalysisReport::answerOfLine(qint64 line) const
{
    const ReportRow &row = rowOfLine(line);
    const auto found = row.answers.constFind(*questionOfLine(line).id);
    return found == row.answers.cend() ? nullptr : &found.value();
}

std::optional<QString> AnalysisReport::answerTextOfLine(qint64 line) const
{
    const AnalysisResultEntity *answer = answerOfLine(line);
    // A stored answer whose value is JSON null counts as no answer.
    if (!answer || answer->answer.is_null())
        return std::nullopt;
    return answerText(answer->answer);
}

QString AnalysisReport::cellText(qint64 line, int column) const
{
    const ReportRow &row = rowOfLine(line);
    switch (column) {
    case AttachmentIdColumn:
        return QString::number(row.photo.attachmentId);
    case FeatureColumn:
        return row.feature && row.feature->label ? *row.feature->label : QString();
    case FieldColumn:
        return row.photo.description.value_or(QString());
    case QuestionColumn:
        return questionOfLine(line).questionLabel;
    case AnswerColumn:
        // Both no answer and a null answer show the fixed "Not analyzed" text.
        return answerTextOfLine(line).value_or(QString::fromLatin1(kNotAnalyzed));
    case ModelColumn: {
        const AnalysisResultEntity *answer = answerOfLine(line);
        // The model and analysis time stay empty when there is no answer.
        return answer ? answer->modelId : QString();
    }
    case AnalyzedAtColumn: {
        const AnalysisResultEntity *answer = answerOfLine(line);
        return answer ? formatDateTime(answer->analyzedAt) : QString();
    }
    default:
        return QString();
    }
}

QStringList AnalysisReport::columnTitles()
{
    return {QStringLiteral("Attachment ID"), QStringLiteral("Feature"), QStringLiteral("Field"),
            QStringLiteral("Question"),      QStringLiteral("Answer"),  QStringLiteral("Model"),
            QStringLiteral("Analyzed At")};
}

QString AnalysisReport::formatDateTime(const LocalDateTime &time)
{
    const QDate date = time.dateTime.date();
    const QTime clock = time.dateTime.time();
    // The year is not padded, and month, day, hour and minute take two digits each; seconds are
    // dropped.
    return QStringLiteral("%1-%2-%3 %4:%5")
        .arg(QString::number(date.year()), twoDigits(date.month()), twoDigits(date.day()), twoDigits(clock.hour()),
             twoDigits(clock.minute()));
}

AnalysisReport AnalysisReport::build(DatabaseService &database, qint64 layerId)
{
    AnalysisReport report;
    report.layerId = layerId;
    for (const AnalysisQuestionEntity &question : database.getAllQuestions()) {
        // A question is stored with an id; one without could match no answer.
        if (question.layerId == layerId && question.id)
            report.questions.append(question);
    }

    // The answers come grouped by photo; a photo without any is left out.
    QHash<qint64, QHash<qint64, AnalysisResultEntity>> answersByPhoto;
    // A later answer to the same photo and question replaces the earlier one in the hash, so the
    // order the database returns decides which one is kept.
    for (AnalysisResultEntity &answer : database.getResultsForLayer(layerId)) {
        QHash<qint64, AnalysisResultEntity> &answers = answersByPhoto[answer.attachmentId];
        answers.insert(answer.questionId, std::move(answer));
    }
    if (answersByPhoto.isEmpty())
        return report;

    QHash<qint64, FeatureEntity> features;
    // Features are keyed by primary id, which photos refer to through their own primary id.
    for (FeatureEntity &feature : database.getFeaturesForLayer(layerId))
        features.insert(feature.primaryId, std::move(feature));

    const QList<PhotoEntity> photos = database.getPhotosForLayer(layerId);
    report.rows.reserve(answersByPhoto.size());
    // Rows follow the order of the photos the database returns; answers whose attachment id
    // matches no photo are dropped.
    for (const PhotoEntity &photo : photos) {
        auto answers = answersByPhoto.find(photo.attachmentId);
        if (answers == answersByPhoto.end())
            continue;
        ReportRow row;
        row.photo = photo;
        const auto feature = features.constFind(photo.primaryId);
        if (feature != features.cend())
            row.feature = feature.value();
        // The answers are moved out of the grouping, since each photo appears only once.
        row.answers = std::move(answers.value());
        report.rows.append(std::move(row));
    }
    return report;
}

AnalysisReport AnalysisReport::buildFromFile(const QString &databasesDir, qint64 layerId)
{
    // This read-only connection lasts only for the build and closes when the function returns.
    DatabaseService reader(databasesDir, DatabaseService::Access::ReadOnly);
    return build(reader, layerId);
}
