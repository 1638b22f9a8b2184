/*
 * Implements the report command: it picks an output format, builds an AnalysisReport for one layer
 * from the checked database, and prints or writes it. The format comes from --format, else from
 * the output file's suffix, else the aligned table. The table is built here from single-line,
 * width-limited cells and either printed or saved through QSaveFile, while CSV and GeoJSON come
 * from ReportExport, which either writes the file itself or returns bytes for standard output.
 */
#include "cli/cli_command.h"

#include "app_services.h"
#include "base/app_error.h"
#include "platform/logging.h"
#include "services/analysis_report.h"
#include "services/database_service.h"
#include "services/report_export.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace {

// Shared by the option registration and runReport, so the names cannot drift apart.
const QString kLayerOption = QStringLiteral("layer");
const QString kFormatOption = QStringLiteral("format");
const QString kOutputOption = QStringLiteral("output");

// Wider cells are cut with an ellipsis so that a line stays readable.
constexpr qsizetype kMaxCellWidth = 48;

QString oneLine(QString text)
{
    // "\r\n" is replaced before the single characters, so it becomes one space rather than two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    // Labels and answers come from the service and the model: any other
    // control character is shown escaped, never sent to the terminal.
    text = Logging::printable(text);
    // Measured after escaping, so a 60-character cell keeps its first 47 characters plus an
    // ellipsis, 48 in all.
    if (text.size() > kMaxCellWidth)
        text = text.left(kMaxCellWidth - 1) + QChar(0x2026);
    return text;
}

// The table as the report screen shows it, in aligned columns.
QString tableText(const AnalysisReport &report)
{
    // The two counts are printed even when there are no rows.
    QString text = QStringLiteral("Photos Analyzed: %1\nQuestions Configured: %2\n")
                       .arg(report.photosAnalyzed())
                       .arg(report.questionsConfigured());
    if (report.rows.isEmpty())
        return text + QStringLiteral("No analysis results found for this layer\n");

    const QStringList titles = AnalysisReport::columnTitles();
    QList<QStringList> lines;
    // One extra line for the titles.
    lines.reserve(report.lineCount() + 1);
    lines.append(titles);
    for (qint64 line = 0; line < report.lineCount(); ++line) {
        QStringList cells;
        for (int column = 0; column < AnalysisReport::ColumnCount; ++column)
            cells.append(oneLine(report.cellText(line, column)));
        lines.append(cells);
    }
    // Each width is the longest cell of its column, titles included, e.g. "Answer" with "Yes" and
    // "Unclear" gives 7.
    QList<qsizetype> widths(titles.size(), 0);
    for (const QStringList &cells : std::as_const(lines)) {
        for (qsizetype c = 0; c < cells.size(); ++c)
            widths[c] = std::max(widths[c], cells.at(c).size());
    }
    text += QLatin1Char('\n');
    auto appendLine = [&](const QStringList &cells) {
        QString row;
        for (qsizetype c = 0; c < cells.size(); ++c) {
            // The last column is not padded, and trailing spaces are then trimmed, so no line ends
            // in blanks even when its last cells are empty.
            if (c + 1 == cells.size())
                row += cells.at(c);
            else
                row += cells.at(c).leftJustified(widths.at(c)) + QLatin1String("  ");
        }
        while (row.endsWith(QLatin1Char(' ')))
            row.chop(1);
        text += row + QLatin1Char('\n');
    };
    appendLine(lines.first());
    QStringList rules;
    // The dashed rule under the titles spans each column's full width.
    for (const qsizetype width : std::as_const(widths))
        rules.append(QString(width, QLatin1Char('-')));
    appendLine(rules);
    // Starts at 1 because the titles were already appended above the rule.
    for (qsizetype i = 1; i < lines.size(); ++i)
        appendLine(lines.at(i));
    return text;
}

// QSaveFile writes a temporary file and replaces the target only on commit, so a failure leaves
// any existing file as it was.
void writeFile(const QString &path, const QByteArray &bytes)
{
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(shown, file.errorString()));
    // A short write and a failed commit both raise the same error, naming the absolute path.
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw AppError(QStringLiteral("Cannot write %1: %2").arg(shown, file.errorString()));
}

QCoro::Task<int> runReport(CliContext &context, const QCommandLineParser &parser)
{
    const qint64 layerId = requiredIntegerOption(parser, kLayerOption);
    const QString output = parser.value(kOutputOption);
    // An explicit empty --output is a usage error; leaving the option out is allowed and means
    // standard output.
    if (parser.isSet(kOutputOption) && output.isEmpty())
        throw CliUsageError(QStringLiteral("--output needs a file name"));

    // The format named, else the one the output file's suffix asks for,
    // else the table.
    std::optional<ReportExport::Format> format;
    bool table = false;
    // A named format wins over the file suffix; "table" matches in any case, and every other name
    // goes to formatFromName, where no match is a usage error.
    if (parser.isSet(kFormatOption)) {
        const QString name = parser.value(kFormatOption);
        if (name.compare(QLatin1String("table"), Qt::CaseInsensitive) == 0)
            table = true;
        else if (!(format = ReportExport::formatFromName(name)))
            throw CliUsageError(QStringLiteral("Unknown format \"%1\"; use table, csv or geojson").arg(name));
    } else if (!output.isEmpty()) {
        // A suffix that formatFromPath does not recognise falls back to the table.
        format = ReportExport::formatFromPath(output);
        table = !format;
    } else {
        table = true;
    }

    DatabaseService &database = context.services.database();
    // A damaged page would drop rows from the report without a word.
    database.requireIntact();
    // Built only after the integrity check, so a report is never produced from a damaged database.
    const AnalysisReport report = AnalysisReport::build(database, layerId);

    if (table) {
        const QString text = tableText(report);
        if (output.isEmpty()) {
            context.out << text;
        } else {
            writeFile(output, text.toUtf8());
            context.out << "Wrote the report of layer " << layerId << " to "
                        << QDir::toNativeSeparators(QFileInfo(output).absoluteFilePath()) << '\n';
        }
        co_return CliStatus::kSuccess;
    }

    // ReportExport writes CSV and GeoJSON files itself; table files go through writeFile above.
    if (!output.isEmpty()) {
        const ReportExport::Written written = ReportExport::write(report, *format, output);
        context.out << ReportExport::writtenText(written) << '\n';
        co_return CliStatus::kSuccess;
    }
    if (*format == ReportExport::Format::Csv) {
        context.out << QString::fromUtf8(ReportExport::csv(report));
    } else {
        const ReportExport::GeoJson json = ReportExport::geoJson(report);
        context.out << QString::fromUtf8(json.bytes);
        // The count is given as a note, so it stays out of the GeoJSON text.
        if (json.withoutPosition > 0)
            context.note(
                QStringLiteral("%1 analysed photos without a camera position left out").arg(json.withoutPosition));
    }
    co_return CliStatus::kSuccess;
}

} // namespace

// Registers report with its three options; --layer is required only when the command runs.
void registerReportCommands(CliRegistry &registry)
{
    registry.append(CliCommand{
        QStringLiteral("report"),
        QStringLiteral("report --layer ID [--format table|csv|geojson] [--output FILE]"),
        QStringLiteral("Print the stored answers of a layer as a table, as CSV (RFC 4180) or as GeoJSON points at "
                       "the camera positions; --output writes a file instead (format from its suffix unless given)"),
        [](QCommandLineParser &parser) {
            parser.addOptions({
                {kLayerOption, QStringLiteral("the layer id"), QStringLiteral("ID")},
                {kFormatOption, QStringLiteral("table (default), csv or geojson"), QStringLiteral("FORMAT")},
                {kOutputOption, QStringLiteral("write to this file, replaced whole or not at all"),
                 QStringLiteral("FILE")},
            });
        },
        &runReport,
    });
}
