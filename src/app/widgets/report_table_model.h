#pragma once

#include <QAbstractTableModel>

#include <memory>

class AnalysisReport;

// The lines of an analysis report for a QTableView: one per analysed photo
// and question, each cell read from the report when the view asks for it,
// so a report of 100,000 lines costs no more to show than one screenful.
class ReportTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit ReportTableModel(QObject *parent = nullptr);

    void setReport(std::shared_ptr<const AnalysisReport> report);
    const std::shared_ptr<const AnalysisReport> &report() const { return _report; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::shared_ptr<const AnalysisReport> _report;
};
