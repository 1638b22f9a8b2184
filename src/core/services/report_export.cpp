/*
 * Turns an AnalysisReport into CSV or GeoJSON bytes and writes them through QSaveFile. csv writes
 * the report's column titles plus five photo columns, one record per report line, with each field
 * kept from running as a formula and quoted where needed. geoJson writes one Point feature per row
 * that has a usable camera position, names its properties through memberNames, and counts the rows
 * left out. write picks the format, fills a Written summary and throws AppError when the file
 * cannot be written; writtenText turns that summary into a message.
 */
#include "services/report_export.h"

#include "base/app_error.h"
#include "services/analysis_report.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QSet>

#include <nlohmann/json.hpp>

#include <cmath>

namespace ReportExport {

namespace {

QString realText(const std::optional<double> &value)
{
    // Absent, NaN or infinite values give an empty cell.
    if (!value || !std::isfinite(*value))
        return QString();
    // This is the shortest text that reads back as the same double, e.g. 47.5 rather than
    // 47.500000.
    return QString::number(*value, 'g', QLocale::FloatingPointShortest);
}

bool isPlainNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// A cell starting with one of these is run as a formula by spreadsheets;
// answers and captions come from outside, so such a cell is kept as text.
// A plain number ("-3.5") is left as it is.
QString neutralised(const QString &text)
{
    if (text.isEmpty())
        return text;
    const QChar first = text.front();
    // Example: "=SUM(A1)" becomes "'=SUM(A1)", "-abc" becomes "'-abc", and "-3.5" stays as it is.
    const bool formulaLike = first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
                             || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r');
    if (!formulaLike || isPlainNumber(text))
        return text;
    return QLatin1Char('\'') + text;
}

void appendField(QByteArray &out, const QString &text)
{
    const QByteArray bytes = neutralised(text).toUtf8();
    // Quoting is decided on the neutralised UTF-8 bytes: a field with a comma, a quote or a line
    // break is wrapped in quotes.
    const bool quote = bytes.contains(',') || bytes.contains('"') || bytes.contains('\n') || bytes.contains('\r');
    if (!quote) {
        out.append(bytes);
        return;
    }
    out.append('"');
    for (const char c : bytes) {
        // Each quote is doubled inside a quoted field, so a"b is written as "a""b".
        if (c == '"')
            out.append('"');
        out.append(c);
    }
    out.append('"');
}

void appendRecord(QByteArray &out, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out.append(',');
        appendField(out, fields.at(i));
    }
    // Every record, the last one included, ends in CRLF.
    out.append("\r\n");
}

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// One member name per question: its label, or, where two questions of the
// layer (of different photo fields) share a label or a label takes a
// reserved name, the label with its field, and the id if that is not enough.
QStringList memberNames(const QList<AnalysisQuestionEntity> &questions)
{
    // The two fixed property names are taken from the start, so a question labelled feature
    // becomes "feature [its field]".
    QSet<QString> taken{QStringLiteral("feature"), QStringLiteral("attachmentId")};
    QHash<QString, int> labelCount;
    for (const AnalysisQuestionEntity &question : questions)
        ++labelCount[question.questionLabel];
    QStringList names;
    for (const AnalysisQuestionEntity &question : questions) {
        QString name = question.questionLabel;
        // Example: Depth in field A and Depth in field B give "Depth [A]" and "Depth [B]".
        if (labelCount.value(name) > 1 || taken.contains(name))
            name = QStringLiteral("%1 [%2]").arg(question.questionLabel, question.fieldName);
        // If the name with its field is still taken, the id is added; a question without an id
        // gets #0.
        if (taken.contains(name))
            name = QStringLiteral("%1 #%2").arg(name).arg(question.id.value_or(0));
        taken.insert(name);
        names.append(name);
    }
    return names;
}

} // namespace

QString formatName(Format format)
{
    // Any format other than Csv is named geojson.
    return format == Format::Csv ? QStringLiteral("csv") : QStringLiteral("geojson");
}

std::optional<Format> formatFromName(const QString &name)
{
    // Names match regardless of case, so "CSV" and "GeoJSON" are accepted.
    if (name.compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0)
        return Format::Csv;
    if (name.compare(QLatin1String("geojson"), Qt::CaseInsensitive) == 0)
        return Format::GeoJson;
    return std::nullopt;
}

std::optional<Format> formatFromPath(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return Format::Csv;
    // A .json path also counts as GeoJSON; the suffix is compared in lower case, so .CSV is csv.
    if (suffix == QLatin1String("geojson") || suffix == QLatin1String("json"))
        return Format::GeoJson;
    return std::nullopt;
}

QStringList csvColumns()
{
    return AnalysisReport::columnTitles()
           + QStringList{QStringLiteral("Layer ID"), QStringLiteral("Primary ID"), QStringLiteral("Caption"),
                         QStringLiteral("Camera Latitude"), QStringLiteral("Camera Longitude")};
}

QByteArray csv(const AnalysisReport &report)
{
    QByteArray out;
    appendRecord(out, csvColumns());
    QStringList fields;
    // One record is written per report line, not per row; the photo columns repeat the photo of
    // the line's row.
    for (qint64 line = 0; line < report.lineCount(); ++line) {
        const PhotoEntity &photo = report.rowOfLine(line).photo;
        fields.clear();
        // The report's own columns come first, then the five photo fields, matching the order in
        // csvColumns.
        for (int column = 0; column < AnalysisReport::ColumnCount; ++column)
            fields.append(report.cellText(line, column));
        fields << QString::number(photo.layerId) << QString::number(photo.primaryId)
               << photo.caption.value_or(QString()) << realText(photo.cameraLatitude)
               << realText(photo.cameraLongitude);
        appendRecord(out, fields);
    }
    return out;
}

bool hasPosition(const PhotoEntity &photo)
{
    if (!photo.cameraLatitude || !photo.cameraLongitude)
        return false;
    const double latitude = *photo.cameraLatitude;
    const double longitude = *photo.cameraLongitude;
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return false;
    // An unset position is stored as zeros.
    if (latitude == 0.0 && longitude == 0.0)
        return false;
    // Values outside the latitude and longitude ranges are also left out.
    return std::fabs(latitude) <= 90.0 && std::fabs(longitude) <= 180.0;
}

GeoJson geoJson(const AnalysisReport &report)
{
    using Json = nlohmann::ordered_json;
    GeoJson result;
    const QStringList names = memberNames(report.questions);
    Json features = Json::array();
    const qint64 questionCount = report.questions.size();
    // Rows are walked rather than lines, so each photo appears once, however many questions there
    // are.
    for (qsizetype r = 0; r < report.rows.size(); ++r) {
        const ReportRow &row = report.rows.at(r);
        if (!hasPosition(row.photo)) {
            ++result.withoutPosition;
            continue;
        }
        Json properties = Json::object();
        // This is null when the row has no feature or its feature has no label.
        properties["feature"] = row.feature && row.feature->label ? Json(utf8(*row.feature->label)) : Json();
        properties["attachmentId"] = row.photo.attachmentId;
        for (qint64 q = 0; q < questionCount; ++q) {
            const std::optional<QString> answer = report.answerTextOfLine(qint64(r) * questionCount + q);
            properties[utf8(names.at(q))] = answer ? Json(utf8(*answer)) : Json();
        }
        features.push_back({{"type", "Feature"},
                            {"geometry",
                             {{"type", "Point"},
                              {"coordinates", Json::array({*row.photo.cameraLongitude, *row.photo.cameraLatitude})}}},
                            {"properties", std::move(properties)}});
        ++result.features;
    }
    const Json collection = {{"type", "FeatureCollection"}, {"features", std::move(features)}};
    // The output is indented by one tab. ensure_ascii false keeps non-ASCII text as UTF-8, and
    // replace writes U+FFFD for invalid UTF-8 instead of throwing.
    const std::string text = collection.dump(1, '\t', false, Json::error_handler_t::replace);
    result.bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    result.bytes.append('\n');
    return result;
}

Written write(const AnalysisReport &report, Format format, const QString &path)
{
    Written written;
    written.format = format;
    // The path shown in messages is absolute with native separators, but the file itself is opened
    // with path as given.
    written.path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QByteArray bytes;
    if (format == Format::Csv) {
        bytes = csv(report);
        written.lines = report.lineCount();
    } else {
        GeoJson json = geoJson(report);
        bytes = std::move(json.bytes);
        written.features = json.features;
        written.withoutPosition = json.withoutPosition;
    }
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failure leaves
    // any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(written.path, file.errorString()));
    // A short write or a failed commit throws; the uncommitted temporary file is discarded when
    // file goes out of scope.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(written.path, file.errorString()));
    return written;
}

QString writtenText(const Written &written)
{
    if (written.format == Format::Csv)
        return QStringLiteral("Exported %1 lines to %2").arg(written.lines).arg(written.path);
    // For GeoJSON the count is of photos written; the left-out ones are mentioned only when there
    // are any.
    QString text = QStringLiteral("Exported %1 photos to %2").arg(written.features).arg(written.path);
    if (written.withoutPosition > 0)
        text += QStringLiteral("; %1 without a camera position left out").arg(written.withoutPosition);
    return text;
}

} // namespace ReportExport
