#pragma once

#include "services/config_records.h"
#include "services/report_export.h"
#include "ui/app_context.h"

#include <QList>
#include <QWidget>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AnalysisReport;
class FigureLabel;
class QCheckBox;
class QComboBox;
class QDialog;
class QFileDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class ReportTableModel;

// The stored answers of one configured layer as a table (one line per
// analysed photo and question of the layer) under two counts, with an
// export of the table to CSV or GeoJSON. The report is built on a worker
// thread from a read-only connection of its own; the layer chosen last is
// the one shown. The table sorts by a column, narrows to a filter, copies
// its selected lines, opens a line's photo, and can show one line per photo
// with a column per question.
class AnalysisReportScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kCsvFilter = "CSV (*.csv)";
    static constexpr const char *kGeoJsonFilter = "GeoJSON (*.geojson)";

    explicit AnalysisReportScreen(AppContext context, QWidget *parent = nullptr);
    ~AnalysisReportScreen() override;

    // Runs on the worker thread before each build with the layer id; tests
    // hold a load back with it.
    void setBuildHook(std::function<void(qint64 layerId)> hook) { _buildHook = std::move(hook); }

    bool isLoading() const { return _loading; }
    bool isExporting() const { return _exporting; }
    const QList<LayerConfig> &layers() const { return _layers; }
    std::optional<LayerConfig> selectedLayer() const { return _selectedLayer; }
    // The report shown; null until one has loaded.
    const std::shared_ptr<const AnalysisReport> &report() const { return _report; }
    int photosAnalyzed() const;
    int questionsConfigured() const;

    QComboBox *layerBox() const { return _layerBox; }
    QPushButton *refreshButton() const { return _refreshButton; }
    QPushButton *exportButton() const { return _exportButton; }
    FigureLabel *photosValue() const { return _photosValue; }
    FigureLabel *questionsValue() const { return _questionsValue; }
    QTableView *table() const { return _table; }
    ReportTableModel *model() const { return _model; }
    QLineEdit *filterField() const { return _filter; }
    QCheckBox *perPhotoBox() const { return _perPhoto; }
    QLabel *countLabel() const { return _count; }
    // The table's context menu for a line; the caller owns it.
    QMenu *newContextMenu(int row);
    // Copies the selected lines as tab-separated text.
    void copySelection();
    // Opens the photo of a table line in the photo dialog.
    void openPhoto(int row);
    // The page shown below the statistics: "loading", "empty" or "table".
    QString shownPage() const;

signals:
    // After each load of the report the screen keeps, whatever its outcome.
    void loadFinished();
    void exportDialogOpened(QFileDialog *dialog);
    void exportFinished();
    void photoDialogOpened(QDialog *dialog);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> _loadLayers();
    QCoro::Task<> _loadReport();
    QCoro::Task<> _exportReport();
    QCoro::Task<> _arrange();
    QCoro::Task<> _openPhoto(int reportRow);
    QWidget *_buildTopCard();
    QWidget *_buildTableControls();
    void _buildTable();
    void _fitColumns();
    void _refreshCount();
    void _chooseLayer(int index);
    void _showError(const QString &message);
    void _goBack();
    void _refresh();
    bool _isShown() const;

    AppContext _context;
    std::function<void(qint64)> _buildHook;
    QList<LayerConfig> _layers;
    std::optional<LayerConfig> _selectedLayer;
    bool _loading = false;
    bool _exporting = false;
    // Counts the loads started; a load whose number is no longer the last
    // one was overtaken by a later choice and is dropped.
    quint64 _loadSerial = 0;
    // The same for the arrangements of the table's lines.
    quint64 _arrangeSerial = 0;
    // The columns follow the table's width until the user sizes one.
    bool _userSizedColumns = false;
    bool _fittingColumns = false;
    std::shared_ptr<const AnalysisReport> _report;
    QString _exportFolder;

    QComboBox *_layerBox;
    QPushButton *_refreshButton;
    QPushButton *_exportButton;
    FigureLabel *_photosValue;
    FigureLabel *_questionsValue;
    QStackedWidget *_body;
    QTableView *_table;
    ReportTableModel *_model;
    QLineEdit *_filter;
    QCheckBox *_perPhoto;
    QLabel *_count;
    QTimer *_filterDelay;
};
