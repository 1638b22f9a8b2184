#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <memory>

class AnalysisReport;

// The lines of an analysis report for a QTableView, each cell read from the
// report when the view asks for it, so a report of 100,000 lines costs no
// more to show than one screenful.
//
// Two layouts: one line per analysed photo and question (the report's own
// lines), or one line per photo with a column per question. The lines shown
// may be sorted by a column and narrowed by a filter; working out that order
// takes long on a large report, so the model only says when it needs one
// (arrangementWanted) and the caller computes it with arrange() on a worker
// and hands it back with applyArrangement().
class ReportTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum class Layout { PerAnswer, PerPhoto };
    // The columns before the questions in the per-photo layout.
    static constexpr int kPhotoColumns = 3;

    struct Arrangement
    {
        Layout layout = Layout::PerAnswer;
        int sortColumn = -1; // none: the report's order
        Qt::SortOrder order = Qt::AscendingOrder;
        QString filter; // trimmed; empty keeps every line

        bool operator==(const Arrangement &) const = default;
        bool isPlain() const { return sortColumn < 0 && filter.isEmpty(); }
    };

    explicit ReportTableModel(QObject *parent = nullptr);

    void setReport(std::shared_ptr<const AnalysisReport> report);
    const std::shared_ptr<const AnalysisReport> &report() const { return _report; }

    Layout layout() const { return _wanted.layout; }
    void setLayout(Layout layout);
    QString filter() const { return _wanted.filter; }
    void setFilter(const QString &text);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    const Arrangement &wantedArrangement() const { return _wanted; }
    // True while the lines shown are not yet in the wanted order.
    bool isArranging() const { return _shown != _wanted; }

    // The report's lines (per answer) or rows (per photo) to show for the
    // arrangement, in order. Reads only the report: safe on any thread.
    static QList<qint64> arrange(const AnalysisReport &report, const Arrangement &arrangement);
    // Shows the order arrange() gave; dropped when the report or the wanted
    // arrangement has changed since.
    void applyArrangement(const std::shared_ptr<const AnalysisReport> &report, const Arrangement &arrangement,
                          QList<qint64> lines);

    // The text a cell shows, whole (line breaks kept).
    QString cellText(int row, int column) const;
    // The report row (photo) a line of the table belongs to; -1 when none.
    int reportRowOf(int row) const;
    // The selected lines as tab-separated text, one line per table line.
    QString copyText(const QList<int> &rows) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The wanted arrangement differs from the one shown.
    void arrangementWanted();
    // A new order of lines is shown.
    void arranged();

private:
    static QString _text(const AnalysisReport &report, Layout layout, qint64 source, int column);
    void _showPlain();
    qint64 _sourceOf(int row) const;

    std::shared_ptr<const AnalysisReport> _report;
    Arrangement _wanted;
    Arrangement _shown;
    // The lines shown, as report lines or rows; empty with a plain
    // arrangement, where table line i is source i.
    QList<qint64> _lines;
    bool _plain = true;
};
