/*
 * Presents an AnalysisReport as a table in one of two layouts. PerPhoto has one row per photo:
 * fixed photo columns, then one column per configured question. PerAnswer has one row per report
 * line and uses the report's own cells. setLayout, setFilter and sort record a wanted Arrangement
 * and, when isArranging() is true, emit arrangementWanted. arrange does the filtering and sorting
 * from the report and arrangement it is given. applyArrangement then installs the result only if
 * both are still current. Until then, and for a plain arrangement, rows map straight to source
 * lines; otherwise _lines maps each shown row to its source.
 */
#include "widgets/report_table_model.h"

#include "services/analysis_report.h"
#include "theme/app_theme.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// A table line shows one line of text; the tip and assistive technology
// get the text with its line breaks.
QString singleLine(QString text)
{
    // "\r\n" is replaced first, so one Windows line break becomes one space, not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// A copied cell stays in its own cell of a spreadsheet.
QString copiedCell(QString text)
{
    text = singleLine(std::move(text));
    // copyText separates cells with tabs and rows with newlines, so both are turned into spaces
    // inside a cell.
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text;
}

qint64 sourceCount(const AnalysisReport &report, ReportTableModel::Layout layout)
{
    // PerPhoto counts report rows, PerAnswer counts report lines.
    return layout == ReportTableModel::Layout::PerPhoto ? report.rows.size() : report.lineCount();
}

const AnalysisResultEntity *answerOf(const ReportRow &row, const AnalysisQuestionEntity &question)
{
    // A question without an id has no answer to find.
    const auto found = question.id ? row.answers.constFind(*question.id) : row.answers.constEnd();
    return found == row.answers.constEnd() ? nullptr : &*found;
}

// The answer of one photo to one question as the per-photo layout shows it:
// a yes/no answer reads as the analysis tab reads it.
QString photoAnswerText(const ReportRow &row, const AnalysisQuestionEntity &question)
{
    const AnalysisResultEntity *answer = answerOf(row, question);
    // A missing answer and a null answer both read as kNotAnalyzed.
    if (!answer || answer->answer.is_null())
        return QString::fromLatin1(AnalysisReport::kNotAnalyzed);
    const QString text = answerText(answer->answer);
    // Only the texts "true" and "false" become Yes and No; any other text of a yes/no question
    // passes unchanged.
    if (question.type() == AnswerType::Boolean) {
        if (text == QLatin1String("true"))
            return QStringLiteral("Yes");
        if (text == QLatin1String("false"))
            return QStringLiteral("No");
    }
    return text;
}

// Numbers come before texts and compare as numbers; texts compare without
// regard to case. A total order, as a sort needs.
int compareCells(const QString &a, const QString &b)
{
    bool aNumber = false;
    bool bNumber = false;
    const double x = a.toDouble(&aNumber);
    const double y = b.toDouble(&bNumber);
    // A value that parses as infinite or NaN counts as text, because NaN is neither less nor
    // greater than anything and would break the total order.
    aNumber = aNumber && std::isfinite(x);
    bNumber = bNumber && std::isfinite(y);
    // For example, "9" comes before "10" as numbers, "10" comes before "apple", and "Apple" and
    // "apple" compare equal.
    if (aNumber != bNumber)
        return aNumber ? -1 : 1;
    if (aNumber)
        return x < y ? -1 : (y < x ? 1 : 0);
    return a.compare(b, Qt::CaseInsensitive);
}

} // namespace

ReportTableModel::ReportTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ReportTableModel::setReport(std::shared_ptr<const AnalysisReport> report)
{
    beginResetModel();
    _report = std::move(report);
    // The new report shows in plain report order until a fresh arrangement is applied, while the
    // wanted arrangement is kept.
    _showPlain();
    endResetModel();
    if (isArranging())
        emit arrangementWanted();
}

void ReportTableModel::setLayout(Layout layout)
{
    if (layout == _wanted.layout)
        return;
    beginResetModel();
    _wanted.layout = layout;
    // The columns are others: a sort by one of the old ones means nothing.
    _wanted.sortColumn = -1;
    // The old _lines index the other layout's lines, so they are dropped.
    _showPlain();
    endResetModel();
    if (isArranging())
        emit arrangementWanted();
}

void ReportTableModel::setFilter(const QString &text)
{
    // Trimmed, so " pole" and "pole" count as the same filter and cause no new arrangement.
    const QString filter = text.trimmed();
    if (filter == _wanted.filter)
        return;
    _wanted.filter = filter;
    if (isArranging())
        emit arrangementWanted();
}

void ReportTableModel::sort(int column, Qt::SortOrder order)
{
    // A column out of range means no sort (-1).
    const int sortColumn = column >= 0 && column < columnCount() ? column : -1;
    // Without a sort column the order does not matter, so a change of order alone is ignored.
    if (sortColumn == _wanted.sortColumn && (sortColumn < 0 || order == _wanted.order))
        return;
    _wanted.sortColumn = sortColumn;
    _wanted.order = order;
    if (isArranging())
        emit arrangementWanted();
}

void ReportTableModel::_showPlain()
{
    _lines.clear();
    _plain = true;
    // Apart from its layout, _shown falls back to a default Arrangement, so the rows follow source
    // order.
    _shown = Arrangement();
    _shown.layout = _wanted.layout;
}

QList<qint64> ReportTableModel::arrange(const AnalysisReport &report, const Arrangement &arrangement)
{
    const qint64 count = sourceCount(report, arrangement.layout);
    const int columns = arrangement.layout == Layout::PerPhoto ? kPhotoColumns + report.questionsConfigured()
                                                               : AnalysisReport::ColumnCount;
    QList<qint64> lines;
    lines.reserve(count);
    for (qint64 source = 0; source < count; ++source) {
        // A line is kept when the filter appears, in any case, in any of its columns; "pole"
        // matches "Damaged Pole".
        if (!arrangement.filter.isEmpty()) {
            bool matches = false;
            for (int column = 0; column < columns && !matches; ++column)
                matches =
                    _text(report, arrangement.layout, source, column).contains(arrangement.filter, Qt::CaseInsensitive);
            if (!matches)
                continue;
        }
        lines.append(source);
    }
    // An unusable sort column leaves the filtered lines in report order.
    if (arrangement.sortColumn < 0 || arrangement.sortColumn >= columns)
        return lines;
    // Each key once; the sort then compares texts it already has. Equal
    // keys keep the report's order.
    QList<QString> keys;
    keys.reserve(lines.size());
    for (const qint64 source : std::as_const(lines))
        keys.append(_text(report, arrangement.layout, source, arrangement.sortColumn));
    // The sort moves positions into lines and keys rather than the lines themselves.
    QList<qint64> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    const bool descending = arrangement.order == Qt::DescendingOrder;
    std::stable_sort(order.begin(), order.end(), [&keys, descending](qint64 a, qint64 b) {
        const int compared = compareCells(keys.at(a), keys.at(b));
        // Descending flips the test rather than the comparison's result, so equal keys stay false
        // both ways and keep report order. Lines [4, 7, 9] with keys "10", "b", "9" sort to [9, 4,
        // 7].
        return descending ? compared > 0 : compared < 0;
    });
    QList<qint64> sorted;
    sorted.reserve(lines.size());
    for (const qint64 at : std::as_const(order))
        sorted.append(lines.at(at));
    return sorted;
}

void ReportTableModel::applyArrangement(const std::shared_ptr<const AnalysisReport> &report,
                                        const Arrangement &arrangement, QList<qint64> lines)
{
    // A result worked out for an older report or an older wanted arrangement is dropped.
    if (report != _report || arrangement != _wanted)
        return;
    const qint64 count = _report ? sourceCount(*_report, arrangement.layout) : 0;
    // One line outside the current source count drops the whole result.
    if (std::any_of(lines.cbegin(), lines.cend(), [count](qint64 line) { return line < 0 || line >= count; }))
        return;
    beginResetModel();
    _shown = arrangement;
    // A plain arrangement keeps no list; rows then map to sources directly.
    _plain = arrangement.isPlain();
    _lines = _plain ? QList<qint64>() : std::move(lines);
    endResetModel();
    emit arranged();
}

QString ReportTableModel::_text(const AnalysisReport &report, Layout layout, qint64 source, int column)
{
    if (layout == Layout::PerAnswer)
        return report.cellText(source, column);
    const ReportRow &row = report.rows.at(source);
    switch (column) {
    case 0:
        return QString::number(row.photo.attachmentId);
    case 1:
        return row.feature && row.feature->label ? *row.feature->label : QString();
    case 2:
        return row.photo.description.value_or(QString());
    default:
        // Columns past the photo columns hold answers, the question found by subtracting
        // kPhotoColumns.
        return photoAnswerText(row, report.questions.at(column - kPhotoColumns));
    }
}

qint64 ReportTableModel::_sourceOf(int row) const
{
    // In a plain arrangement row and source are the same.
    return _plain ? row : _lines.at(row);
}

QString ReportTableModel::cellText(int row, int column) const
{
    if (!_report || row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    return _text(*_report, _shown.layout, _sourceOf(row), column);
}

int ReportTableModel::reportRowOf(int row) const
{
    if (!_report || row < 0 || row >= rowCount())
        return -1;
    const qint64 source = _sourceOf(row);
    if (_shown.layout == Layout::PerPhoto)
        return static_cast<int>(source);
    return static_cast<int>(source / _report->questions.size());
}

QString ReportTableModel::copyText(const QList<int> &rows) const
{
    QStringList lines;
    for (const int row : rows) {
        QStringList cells;
        for (int column = 0; column < columnCount(); ++column)
            cells.append(copiedCell(cellText(row, column)));
        lines.append(cells.join(QLatin1Char('\t')));
    }
    // Every row ends in a newline, the last included; no rows give an empty text.
    return lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

int ReportTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_report)
        return 0;
    const qint64 count = _plain ? sourceCount(*_report, _shown.layout) : _lines.size();
    // A view counts rows in int; a report never comes near that.
    return static_cast<int>(std::min<qint64>(count, std::numeric_limits<int>::max()));
}

int ReportTableModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (_shown.layout == Layout::PerPhoto)
        return kPhotoColumns + (_report ? _report->questionsConfigured() : 0);
    return AnalysisReport::ColumnCount;
}

QVariant ReportTableModel::data(const QModelIndex &index, int role) const
{
    if (!_report || !index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const int column = index.column();
    const bool perPhoto = _shown.layout == Layout::PerPhoto;
    switch (role) {
    case Qt::DisplayRole:
        // The cell shows one line; the accessible text below keeps the line breaks.
        return singleLine(cellText(index.row(), column));
    case Qt::AccessibleTextRole:
        return cellText(index.row(), column);
    case Qt::ToolTipRole: {
        // Long texts are cut in their cells; the tip shows them whole, and
        // a photo's answer says which model gave it and when.
        const bool longText = perPhoto
                                  ? column >= 1
                                  : (column == AnalysisReport::FeatureColumn || column == AnalysisReport::QuestionColumn
                                     || column == AnalysisReport::AnswerColumn);
        if (!longText)
            return {};
        const QString text = cellText(index.row(), column);
        // A photo's answer adds the model and the time of its analysis to the tip.
        if (perPhoto && column >= kPhotoColumns) {
            const ReportRow &row = _report->rows.at(reportRowOf(index.row()));
            const AnalysisQuestionEntity &question = _report->questions.at(column - kPhotoColumns);
            if (const AnalysisResultEntity *answer = answerOf(row, question))
                return tr("%1\n%2, %3").arg(text, answer->modelId, AnalysisReport::formatDateTime(answer->analyzedAt));
        }
        // An empty cell gets no tip.
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    case Qt::ForegroundRole:
        if (perPhoto && column >= kPhotoColumns) {
            const ReportRow &row = _report->rows.at(reportRowOf(index.row()));
            const AnalysisQuestionEntity &question = _report->questions.at(column - kPhotoColumns);
            const AnalysisResultEntity *answer = answerOf(row, question);
            // Missing and null answers are greyed.
            if (!answer || answer->answer.is_null())
                return AppTheme::mutedText();
        } else if (!perPhoto && column == AnalysisReport::AnswerColumn
                   && !_report->answerTextOfLine(_sourceOf(index.row()))) {
            return AppTheme::mutedText();
        }
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::InitialSortOrderRole) {
        // The newest answers are the ones looked for first.
        const bool time = _shown.layout == Layout::PerAnswer && section == AnalysisReport::AnalyzedAtColumn;
        return time ? QVariant(int(Qt::DescendingOrder)) : QVariant();
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    // PerAnswer headers and the photo columns take their titles from the report, without a tip.
    if (_shown.layout == Layout::PerAnswer || section < kPhotoColumns)
        return role == Qt::ToolTipRole ? QVariant() : QVariant(AnalysisReport::columnTitles().at(section));
    // A question column is titled by its label.
    const AnalysisQuestionEntity &question = _report->questions.at(section - kPhotoColumns);
    // Two fields may ask a question of the same name: the tip says whose.
    if (role == Qt::ToolTipRole)
        return tr("%1 (%2)").arg(question.questionLabel, question.fieldName);
    return question.questionLabel;
}
