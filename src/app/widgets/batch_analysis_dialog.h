#pragma once

#include "services/config_records.h"
#include "ui/app_context.h"

#include <QDialog>

#include <QList>
#include <QPointer>
#include <memory>

#include <qcorotask.h>

#include <optional>

class AnalysisBatchRun;
class QCheckBox;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTimer;
class QVBoxLayout;
struct AnalysisBatchOutcome;

// Starts the stored analysis of the photos of one layer (optionally of one
// photo field, optionally only those without answers) with one model,
// follows it with a progress bar and reports how it ended. The run goes on
// the shared AnalysisService; this dialog only shows it.
class BatchAnalysisDialog : public QDialog
{
    Q_OBJECT

public:
    explicit BatchAnalysisDialog(AppContext context, QWidget *parent = nullptr);

    QComboBox *layerBox() const { return _layerBox; }
    // Editable: offers the layer's fields with questions, takes any name.
    QComboBox *fieldNameBox() const { return _fieldName; }
    QComboBox *modelBox() const { return _modelBox; }
    QCheckBox *onlyUnanalyzedBox() const { return _onlyUnanalyzed; }
    QSpinBox *parallelBox() const { return _parallel; }
    QPushButton *startButton() const { return _start; }
    QPushButton *closeButton() const { return _close; }
    QPushButton *cancelAnalysisButton() const { return _cancelAnalysis; }
    QProgressBar *progressBar() const { return _progress; }
    QLabel *progressMessage() const { return _message; }
    QLabel *progressCount() const { return _count; }
    // What the chosen run will take on; after a cancelled run, where it stopped.
    QLabel *planLabel() const { return _plan; }
    bool isRunning() const { return _running; }
    // The "Analysis Complete" dialog while it is open.
    QDialog *resultDialog() const { return _result; }

    // The lines of the result dialog for a finished run.
    static QStringList summaryLines(const AnalysisBatchOutcome &outcome);

signals:
    // Each progress report of the run, after the dialog shows it.
    void progressed(qint64 current, qint64 total, const QString &message);
    // The run has ended and the dialog shows its outcome (or the form).
    void runEnded();

public slots:
    // Escape and the window's close button: while a run goes on they cancel
    // it (as "Cancel Analysis" does); otherwise they close the dialog.
    void reject() override;

private:
    void _loadConfig();
    QCoro::Task<> _startAnalysis();
    void _cancel();
    QCoro::Task<> _showSuccess(const AnalysisBatchOutcome &outcome);
    void _showError(const QString &message);
    void _refresh();
    QWidget *_buildForm();
    static QFrame *_buildErrorBox(const QStringList &errors, QWidget *result, QStringList &accessible);
    QHBoxLayout *_buildParallelRow(QWidget *form);
    QWidget *_buildProgress();
    QVBoxLayout *_buildFieldChoice(QWidget *form);
    void _loadFieldChoices();
    void _updatePlan();

    AppContext _context;
    QList<LayerConfig> _layers;
    QList<OpenRouterModelConfig> _models;
    std::optional<LayerConfig> _selectedLayer;
    std::optional<OpenRouterModelConfig> _selectedModel;
    std::optional<QString> _fieldNameValue;
    bool _running = false;
    // The run under way; held by the run's coroutine too, so it outlives a
    // dialog that goes away.
    std::shared_ptr<AnalysisBatchRun> _run;
    qint64 _current = 0;
    qint64 _total = 0;
    QString _messageText;

    QWidget *_formFace = nullptr;
    QWidget *_progressFace = nullptr;
    QComboBox *_layerBox;
    QComboBox *_fieldName;
    QComboBox *_modelBox;
    QCheckBox *_onlyUnanalyzed;
    QSpinBox *_parallel;
    QPushButton *_close;
    QPushButton *_start;
    QLabel *_message;
    QProgressBar *_progress;
    QLabel *_count;
    QLabel *_plan;
    QTimer *_planTimer;
    QPushButton *_cancelAnalysis;
    QPointer<QDialog> _result;
};
