#include "widgets/report_table_model.h"

#include "services/analysis_report.h"
#include "theme/app_theme.h"

#include <limits>

namespace {

// A table line shows one line of text; the tip and assistive technology
// get the text with its line breaks.
QString singleLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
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
    endResetModel();
}

int ReportTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !_report)
        return 0;
    // A view counts rows in int; a report never comes near that.
    return static_cast<int>(std::min<qint64>(_report->lineCount(), std::numeric_limits<int>::max()));
}

int ReportTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : AnalysisReport::ColumnCount;
}

QVariant ReportTableModel::data(const QModelIndex &index, int role) const
{
    if (!_report || !index.isValid() || index.row() >= rowCount())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return singleLine(_report->cellText(index.row(), index.column()));
    case Qt::AccessibleTextRole:
        return _report->cellText(index.row(), index.column());
    case Qt::ToolTipRole:
        // Long texts are cut in their cells; the tip shows them whole.
        if (index.column() == AnalysisReport::FeatureColumn || index.column() == AnalysisReport::QuestionColumn
            || index.column() == AnalysisReport::AnswerColumn) {
            const QString text = _report->cellText(index.row(), index.column());
            return text.isEmpty() ? QVariant() : QVariant(text);
        }
        return {};
    case Qt::ForegroundRole:
        if (index.column() == AnalysisReport::AnswerColumn && !_report->answerTextOfLine(index.row()))
            return AppTheme::mutedText();
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ReportTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= AnalysisReport::ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return AnalysisReport::columnTitles().at(section);
    return {};
}
