#pragma once

#include "services/config_records.h"
#include "ui/app_context.h"

#include <QDialog>
#include <QList>

#include <qcorotask.h>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class ImportRun;
class QVBoxLayout;
class TextField;
struct ImportResult;

// Starts an import of one configured layer for one area and follows it with
// a progress bar; Cancel asks the running import to stop. The run belongs to
// whoever opened the dialog, so that it can finish and be followed even if
// the dialog goes away.
class ImportDialog : public QDialog
{
    Q_OBJECT

public:
    ImportDialog(AppContext context, std::shared_ptr<ImportRun> run, QList<LayerConfig> layers,
                 QWidget *parent = nullptr);

    QComboBox *layerBox() const { return _layerBox; }
    TextField *areaField() const { return _area; }
    QProgressBar *progressBar() const { return _progress; }
    QLabel *statusLabel() const { return _status; }
    QProgressBar *photoProgressBar() const { return _photoProgress; }
    QLabel *photoStatusLabel() const { return _photoStatus; }
    QLabel *layerError() const { return _layerError; }
    QCheckBox *onlyNewPhotosBox() const { return _onlyNewPhotos; }
    const ImportRun &importRun() const { return *_run; }
    QPushButton *importButton() const { return _import; }
    QPushButton *cancelButton() const { return _cancel; }

    // The three outcome notices (text and kind) of an import result.
    static QString outcomeText(const ImportResult &result);

signals:
    // Each progress report of the running import, after the dialog shows it.
    void progressed(const QString &message, double percentage);

public slots:
    // The window's close button and "Cancel" come here: while an import
    // runs they ask it to stop instead of closing.
    void reject() override;

protected:
    // Escape during an import asks first: an import can take minutes.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QCoro::Task<> _confirmCancel();
    QCoro::Task<> _startImport();
    void _buildLayerColumn(QVBoxLayout *layout);
    void _buildProgress(QVBoxLayout *layout);
    void _buildButtons(QVBoxLayout *layout);
    void _selectLayer(int index);
    void _refresh();

    AppContext _context;
    std::shared_ptr<ImportRun> _run;
    QList<LayerConfig> _layers;
    std::optional<LayerConfig> _selected;
    QComboBox *_layerBox;
    TextField *_area;
    QProgressBar *_progress;
    QLabel *_status;
    QProgressBar *_photoProgress;
    QLabel *_photoStatus;
    QLabel *_layerError;
    QCheckBox *_onlyNewPhotos;
    bool _confirming = false;
    // Between the click on Import and the run's start (setting up its client).
    bool _starting = false;
    QPushButton *_cancel;
    QPushButton *_import;
};
