/*
 * Builds a modal dialog with two faces that replace each other: a form for choosing the layer, an
 * optional field name, the model, the only-unanalyzed filter and the number of parallel requests,
 * and a progress face shown while a run goes on. The configuration is read through a queued call
 * after construction, which fills the layer and model lists and the first layer's field choices; a
 * single-shot timer recounts the plan whenever a choice changes. Starting copies the choices,
 * creates a shared run whose progress reports feed _current, _total and _messageText before
 * _refresh redraws, and awaits the analysis service's coroutine. When that ends, the form returns
 * and the dialog shows an error notice, where a cancelled run stopped, or a result dialog whose
 * Close also accepts this dialog. _running gates reject, _cancel, _updatePlan and the progress
 * handler.
 */
#include "widgets/batch_analysis_dialog.h"

#include "app_services.h"
#include "base/app_error.h"
#include "services/analysis_service.h"
#include "services/config_service.h"
#include "services/preferences_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/notices.h"
#include "widgets/model_item_delegate.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Both faces get this same fixed width, so switching between them under the fixed-size layout
// changes only the dialog's height.
constexpr int kContentWidth = 500;
// Resolution of the determinate bar: current/total is scaled to 0..1000, so counts beyond int
// range still give a valid bar value; 3 of 8 photos gives 375.
constexpr int kProgressSteps = 1000;

// Plain text keeps layer names, messages and error text from being read as rich text; the role
// property is set only when role is non-null, and callers pass nullptr for labels without one.
QLabel *plainLabel(const QString &text, const char *role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (role)
        label->setProperty("role", role);
    return label;
}

// A caption above its control, the caption naming the control for
// assistive technology and giving it an Alt shortcut.
QVBoxLayout *captioned(const QString &caption, QWidget *control, QWidget *parent)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(4);
    auto *label = plainLabel(caption, "fieldCaption", parent);
    label->setTextFormat(Qt::AutoText);
    label->setBuddy(control);
    column->addWidget(label);
    column->addWidget(control);
    QString name = caption;
    // The accessible name drops the mnemonic ampersand, so "&Layer" is read as "Layer"; the
    // caption is copied into name first because QString::remove changes its string in place.
    control->setAccessibleName(name.remove(QLatin1Char('&')));
    return column;
}

} // namespace

// Every child widget is created in the initializer list with this dialog as parent, so the
// builders below only configure and place them; _formFace and _progressFace stay null until
// _buildForm and _buildProgress return, and _refresh, which shows and hides them, runs only after
// that.
BatchAnalysisDialog::BatchAnalysisDialog(AppContext context, QWidget *parent)
    : QDialog(parent)
    , _context(context)
    , _layerBox(new QComboBox(this))
    , _fieldName(new QComboBox(this))
    , _modelBox(new QComboBox(this))
    , _onlyUnanalyzed(new QCheckBox(tr("&Only unanalyzed photos"), this))
    , _parallel(new QSpinBox(this))
    , _close(new QPushButton(tr("Cancel"), this))
    , _start(new QPushButton(tr("Start Analysis"), this))
    , _message(plainLabel(QString(), nullptr, this))
    , _progress(new QProgressBar(this))
    , _count(plainLabel(QString(), "detail", this))
    , _plan(plainLabel(QString(), nullptr, this))
    , _planTimer(new QTimer(this))
    , _cancelAnalysis(new QPushButton(tr("Cancel Analysis"), this))
{
    setObjectName(QStringLiteral("batchAnalysisDialog"));
    setModal(true);

    QVBoxLayout *layout = DialogHelper::frame(this, tr("Batch Analysis"));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Two faces, one shown at a time; the dialog takes the size of the one
    // shown.
    _formFace = _buildForm();
    _progressFace = _buildProgress();
    _formFace->setFixedWidth(kContentWidth);
    _progressFace->setFixedWidth(kContentWidth);
    layout->addWidget(_formFace);
    layout->addWidget(_progressFace);

    // Read after the dialog is up, so that a failure's notice shows over it.
    QMetaObject::invokeMethod(this, &BatchAnalysisDialog::_loadConfig, Qt::QueuedConnection);
    // With _running false this shows the form and hides the progress face; _total is 0, so the bar
    // would start in busy mode.
    _refresh();
    _layerBox->setFocus();
}

// Layer changes reload the field choices and restart the plan timer, while model changes only
// record the selection, because planBatch is not given the model and the count cannot depend on
// it.
QWidget *BatchAnalysisDialog::_buildForm()
{
    auto *form = new QWidget(this);
    form->setObjectName(QStringLiteral("batchForm"));
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    _layerBox->setObjectName(QStringLiteral("layerBox"));
    // A styled delegate lets the theme draw the list's entries.
    _layerBox->setItemDelegate(new QStyledItemDelegate(_layerBox));
    layout->addLayout(captioned(tr("&Layer"), _layerBox, form));

    layout->addLayout(_buildFieldChoice(form));

    _modelBox->setObjectName(QStringLiteral("modelBox"));
    // Items are put in through ModelItemDelegate::addModel in _loadConfig, paired with this
    // delegate.
    _modelBox->setItemDelegate(new ModelItemDelegate(_modelBox));
    layout->addLayout(captioned(tr("&Model"), _modelBox, form));

    auto *onlyColumn = new QVBoxLayout;
    onlyColumn->setSpacing(2);
    _onlyUnanalyzed->setObjectName(QStringLiteral("onlyUnanalyzedBox"));
    // Checked by default, so a run skips photos that already have results unless the user clears
    // the box.
    _onlyUnanalyzed->setChecked(true);
    _onlyUnanalyzed->setAccessibleName(tr("Only unanalyzed photos"));
    _onlyUnanalyzed->setAccessibleDescription(tr("Skip photos that already have analysis results"));
    onlyColumn->addWidget(_onlyUnanalyzed);
    auto *onlyDetail = plainLabel(tr("Skip photos that already have analysis results"), "detail", form);
    // Under the text, not under the box.
    onlyDetail->setContentsMargins(_onlyUnanalyzed->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8, 0, 0, 0);
    onlyColumn->addWidget(onlyDetail);
    layout->addLayout(onlyColumn);

    layout->addLayout(_buildParallelRow(form));

    _plan->setObjectName(QStringLiteral("batchPlan"));
    _plan->setWordWrap(true);
    layout->addWidget(_plan);

    layout->addStretch(1);
    _close->setObjectName(QStringLiteral("cancelButton"));
    _close->setProperty("variant", "text");
    // Without this, focus on Cancel would make it the default button for the moment; Enter stays
    // on Start.
    _close->setAutoDefault(false);
    _close->setToolTip(tr("Close without analysing (Esc)"));
    _start->setObjectName(QStringLiteral("startButton"));
    _start->setProperty("variant", "filled");
    _start->setIcon(Icons::icon(QStringLiteral("play_arrow"), AppTheme::onFilled()));
    _start->setDefault(true);
    _start->setToolTip(tr("Start the analysis (Enter)"));
    DialogHelper::addButtonRow(layout, {_close, _start});

    // Index -1 comes from an empty list or a clear and leaves no layer selected; the bounds check
    // keeps _layers.at in range. During _loadConfig the box's signals are blocked, so this runs
    // for user changes and _loadConfig sets the same state itself.
    connect(_layerBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < _layers.size())
            _selectedLayer = _layers.at(index);
        else
            _selectedLayer.reset();
        // The offered field names belong to the layer, so they are read again; the text already
        // typed is kept.
        _loadFieldChoices();
        _planTimer->start();
    });
    // The filter changes the count, so it restarts the timer; qOverload picks the argument-free
    // start, dropping toggled's bool.
    connect(_onlyUnanalyzed, &QCheckBox::toggled, _planTimer, qOverload<>(&QTimer::start));
    // Only the selection is kept here; no recount is queued.
    connect(_modelBox, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < _models.size())
            _selectedModel = _models.at(index);
        else
            _selectedModel.reset();
    });
    connect(_close, &QPushButton::clicked, this, &BatchAnalysisDialog::reject);
    // The lambda discards the QCoro::Task that _startAnalysis returns; the coroutine handles the
    // run's end itself.
    connect(_start, &QPushButton::clicked, this, [this] { _startAnalysis(); });
    return form;
}

// "Parallel requests" beside what more of them do.
QHBoxLayout *BatchAnalysisDialog::_buildParallelRow(QWidget *form)
{
    _parallel->setObjectName(QStringLiteral("parallelBox"));
    // The range is set before the value, so a saved preference outside 1..kMaxParallelRequests is
    // clamped by the spin box rather than kept.
    _parallel->setRange(1, AnalysisService::kMaxParallelRequests);
    _parallel->setValue(
        _context.services.preferences().getBatchParallelRequests(AnalysisService::kMaxParallelRequests));
    _parallel->setFixedWidth(96);
    // Matches the combo boxes' height so the spin box lines up with the other fields.
    _parallel->setMinimumHeight(_layerBox->sizeHint().height());
    _parallel->setToolTip(
        tr("How many photos are sent to the model at once (1 to %1)").arg(AnalysisService::kMaxParallelRequests));
    auto *parallelRow = new QHBoxLayout;
    parallelRow->setSpacing(12);
    parallelRow->addLayout(captioned(tr("&Parallel requests"), _parallel, form));
    auto *parallelDetail =
        plainLabel(tr("More requests finish sooner, if the model's rate limit allows them"), "detail", form);
    parallelDetail->setWordWrap(true);
    // Stretch 1 gives the detail the rest of the row, and bottom alignment puts it level with the
    // spin box rather than with its caption.
    parallelRow->addWidget(parallelDetail, 1, Qt::AlignBottom);
    return parallelRow;
}

QVBoxLayout *BatchAnalysisDialog::_buildFieldChoice(QWidget *form)
{
    _fieldName->setObjectName(QStringLiteral("fieldNameBox"));
    _fieldName->setEditable(true);
    // Pressing Enter does not add the typed name to the list, so the list holds only the names
    // read from the service.
    _fieldName->setInsertPolicy(QComboBox::NoInsert);
    _fieldName->setItemDelegate(new QStyledItemDelegate(_fieldName));
    // Typed names are kept as typed: no completion that changes their case.
    _fieldName->setCompleter(nullptr);
    _fieldName->lineEdit()->setPlaceholderText(tr("Leave empty for all fields"));
    // The caption names the box; a screen reader typing into it meets the
    // line edit, which gets the same name.
    _fieldName->lineEdit()->setAccessibleName(tr("Field Name (optional)"));
    _fieldName->setToolTip(tr("Only photos of this photo field, spelled exactly as the photos name it; the list "
                              "offers the fields that have questions"));
    // Used as typed: it must equal the photos' field name exactly.
    connect(_fieldName, &QComboBox::editTextChanged, this, [this](const QString &text) {
        // An empty box means no field filter; any other text, spaces included, is passed on
        // exactly as typed.
        _fieldNameValue = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        _planTimer->start();
    });
    // The count follows the choices once typing pauses: it reads the photos.
    _planTimer->setSingleShot(true);
    // Each change restarts the timer: five letters typed in quick succession give a single
    // _updatePlan, 150 ms after the last one.
    _planTimer->setInterval(150);
    connect(_planTimer, &QTimer::timeout, this, &BatchAnalysisDialog::_updatePlan);

    return captioned(tr("&Field Name (optional)"), _fieldName, form);
}

// Replaces the offered names with the selected layer's fields with questions, leaving what the
// user typed in the edit line.
void BatchAnalysisDialog::_loadFieldChoices()
{
    // Read before clear(), which empties an editable box's text.
    const QString typed = _fieldName->currentText();
    // Keeps editTextChanged from firing during the rebuild, so _fieldNameValue keeps the typed
    // value and no recount is queued from here.
    const QSignalBlocker blocker(_fieldName);
    _fieldName->clear();
    if (_selectedLayer) {
        try {
            // A failed read is only logged; the list stays empty but any name can still be typed.
            _fieldName->addItems(_context.services.analysis().fieldsWithQuestions(_selectedLayer->layerId));
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "Reading the fields with questions failed:" << errorText(e);
        }
    }
    // With no item chosen, the first added name does not take over the restored text.
    _fieldName->setCurrentIndex(-1);
    _fieldName->setEditText(typed);
}

void BatchAnalysisDialog::_updatePlan()
{
    // While a run goes on the form is hidden and the count is not read.
    if (_running)
        return;
    if (!_selectedLayer) {
        _plan->clear();
        return;
    }
    try {
        const AnalysisBatchPlan plan = _context.services.analysis().planBatch(_fieldNameValue, _selectedLayer->layerId,
                                                                              _onlyUnanalyzed->isChecked());
        // Photos in fields without questions are left out of the count: 12 photos with 3 of them
        // in such fields read "9 photos will be analyzed; 3 in fields without questions will be
        // skipped", while 3 and 3 read "0 photos will be analyzed" with the same tail.
        const qint64 asked = plan.photos - plan.withoutQuestions;
        QString text = plan.photos == 0 ? tr("No photos match these choices")
                       : asked == 1     ? tr("1 photo will be analyzed")
                                        : tr("%1 photos will be analyzed").arg(asked);
        if (plan.withoutQuestions > 0)
            text += tr("; %1 in fields without questions will be skipped").arg(plan.withoutQuestions);
        _plan->setText(text);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Counting the photos of the batch failed:" << errorText(e);
        // Cleared rather than left showing a count for earlier choices.
        _plan->clear();
    }
}

// The progress face; the bar draws no text of its own, since _count shows "x of y photos" under
// it.
QWidget *BatchAnalysisDialog::_buildProgress()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("batchProgress"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    _message->setObjectName(QStringLiteral("progressMessage"));
    _message->setWordWrap(true);
    layout->addWidget(_message);
    _progress->setObjectName(QStringLiteral("batchProgressBar"));
    _progress->setTextVisible(false);
    _progress->setAccessibleName(tr("Batch analysis progress"));
    layout->addWidget(_progress);
    _count->setObjectName(QStringLiteral("progressCount"));
    layout->addWidget(_count);
    layout->addSpacing(8);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancelAnalysis->setObjectName(QStringLiteral("cancelAnalysisButton"));
    _cancelAnalysis->setProperty("variant", "outlined");
    // Keeps Enter from pressing Cancel Analysis just because it has focus.
    _cancelAnalysis->setAutoDefault(false);
    _cancelAnalysis->setToolTip(tr("Stop the analysis; answers stored so far are kept (Esc)"));
    buttons->addWidget(_cancelAnalysis);
    layout->addLayout(buttons);

    connect(_cancelAnalysis, &QPushButton::clicked, this, &BatchAnalysisDialog::_cancel);
    return page;
}

// Both the layers and the OpenRouter settings are read before any member changes, so a throw from
// either leaves _layers and _models as they were, empty on the first load, and the boxes then show
// their placeholders.
void BatchAnalysisDialog::_loadConfig()
{
    try {
        ConfigService &config = _context.services.config();
        QList<LayerConfig> layers = config.loadLayers();
        const OpenRouterConfig openRouter = config.loadOpenRouterConfig();
        _layers = std::move(layers);
        _models = openRouter.models;

        const QSignalBlocker layerBlocker(_layerBox);
        _layerBox->clear();
        for (const LayerConfig &layer : std::as_const(_layers))
            _layerBox->addItem(layer.name, layer.layerId);
        // The blocked signal does not run the layer handler, so the selection is set on the next
        // line by hand.
        _layerBox->setCurrentIndex(_layers.isEmpty() ? -1 : 0);
        _selectedLayer = _layers.isEmpty() ? std::nullopt : std::optional<LayerConfig>(_layers.first());

        const QSignalBlocker modelBlocker(_modelBox);
        _modelBox->clear();
        for (const OpenRouterModelConfig &model : std::as_const(_models))
            ModelItemDelegate::addModel(_modelBox, model);
        // The configured default model is chosen by id, falling back to the first model: for
        // models a, b, c a default of "b" selects 1 and a default of "z" selects 0; no models
        // gives -1.
        int selected = _models.isEmpty() ? -1 : 0;
        for (int i = 0; i < _models.size(); ++i) {
            if (_models.at(i).id == openRouter.defaultModel) {
                selected = i;
                break;
            }
        }
        _modelBox->setCurrentIndex(selected);
        _selectedModel = selected < 0 ? std::nullopt : std::optional<OpenRouterModelConfig>(_models.at(selected));
        // Called directly, since the blocked boxes sent no signals that would have triggered them.
        _loadFieldChoices();
        _updatePlan();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Batch analysis configuration failed:" << errorText(e);
        // A dialog not yet shown gets only the log line, no notice.
        if (isVisible())
            _showError(tr("Failed to load configuration: %1").arg(errorText(e)));
    }
    // Runs after success and failure alike; a box at index -1 shows this placeholder.
    _layerBox->setPlaceholderText(_layers.isEmpty() ? tr("No layers configured") : QString());
    _modelBox->setPlaceholderText(_models.isEmpty() ? tr("No models configured") : QString());
}

void BatchAnalysisDialog::reject()
{
    // The dialog stays open after asking the run to stop; _startAnalysis switches back to the form
    // once the run has returned.
    if (_running) {
        _cancel();
        return;
    }
    QDialog::reject();
}

// Only asks the run to stop: _running stays true and the progress face stays up until analyzeBatch
// returns, and the progress handler keeps this message instead of the run's own.
void BatchAnalysisDialog::_cancel()
{
    if (!_running)
        return;
    if (_run)
        _run->cancel();
    _messageText = tr("Cancelling...");
    _refresh();
}

void BatchAnalysisDialog::_showError(const QString &message)
{
    _context.notices.error(message);
}

// Redraws from state only: _running picks the face and _total picks busy or determinate mode. With
// _current 3 and _total 8 the bar shows 375 of 1000 and the count reads "3 of 8 photos".
void BatchAnalysisDialog::_refresh()
{
    _formFace->setVisible(!_running);
    _progressFace->setVisible(_running);
    _message->setText(_messageText);
    if (_total < 1) {
        // No known end until the first photo is reported.
        _progress->setRange(0, 0);
        // Kept in the layout while empty, so the bar does not move.
        _count->clear();
        _progress->setAccessibleDescription(_messageText);
    } else {
        _progress->setRange(0, kProgressSteps);
        // The clamp keeps the value inside 0..1000 even if current is reported past total or below
        // zero.
        _progress->setValue(static_cast<int>(std::clamp(double(_current) / double(_total), 0.0, 1.0) * kProgressSteps));
        const QString count = QStringLiteral("%1 of %2 photos").arg(_current).arg(_total);
        _count->setText(count);
        _progress->setAccessibleDescription(count);
    }
}

// Lines for failed and skipped photos appear only when their counts are above zero.
QStringList BatchAnalysisDialog::summaryLines(const AnalysisBatchOutcome &outcome)
{
    QStringList lines{tr("Photos analyzed: %1").arg(outcome.batch.photosAnalyzed)};
    if (const std::optional<qint64> micros = outcome.batch.durationMicroseconds())
        lines.append(tr("Duration: %1 seconds").arg(std::max<qint64>(*micros, 0) / 1000000));
    if (outcome.photosFailed > 0)
        lines.append(tr("Photos failed: %1").arg(outcome.photosFailed));
    if (outcome.photosSkipped > 0)
        lines.append(outcome.skippedText());
    return lines;
}

QCoro::Task<> BatchAnalysisDialog::_startAnalysis()
{
    // The dialog may be deleted while the run is awaited, so self is checked after the await
    // before any member is touched.
    QPointer<BatchAnalysisDialog> self(this);
    AppContext context = _context;
    // A second press during a run starts nothing.
    if (_running)
        co_return;
    // The field name may be empty; the layer and model may not.
    if (!_selectedLayer || !_selectedModel) {
        _showError(tr("Please select a layer and model"));
        co_return;
    }

    _running = true;
    _current = 0;
    _total = 0;
    _messageText = tr("Starting analysis...");
    _refresh();
    _cancelAnalysis->setFocus();

    // The choices are copied into locals so the batch uses the values from the moment Start was
    // pressed.
    const std::optional<QString> fieldName = _fieldNameValue;
    const qint64 layerId = _selectedLayer->layerId;
    const QString modelId = _selectedModel->id;
    const bool onlyUnanalyzed = _onlyUnanalyzed->isChecked();
    const int parallel = _parallel->value();
    // The chosen number is saved as soon as the run starts, whatever its outcome.
    context.services.preferences().saveBatchParallelRequests(parallel);

    const std::shared_ptr<AnalysisBatchRun> run = std::make_shared<AnalysisBatchRun>();
    _run = run;
    // The connection ends when the run or this dialog is destroyed; reports that arrive after
    // _running has turned false are ignored.
    connect(run.get(), &WorkRun::progressChanged, this, [this, run = run.get()] {
        if (!_running)
            return;
        const AnalysisBatchProgress &now = run->lastProgress();
        _current = now.current;
        _total = now.total;
        // "Cancelling..." stays until the run has ended.
        if (_messageText != QLatin1String("Cancelling..."))
            _messageText = now.message;
        _refresh();
        emit progressed(now.current, now.total, now.message);
    });

    std::optional<AnalysisBatchOutcome> outcome;
    QString failure;
    try {
        // The same run object that _cancel stops is handed to the service here.
        auto running =
            context.services.analysis().analyzeBatch(fieldName, layerId, modelId, *run, onlyUnanalyzed, parallel);
        outcome = co_await std::move(running);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Batch analysis failed:" << errorText(e);
        failure = errorText(e);
    }
    // Nothing is shown for a dialog that has been closed meanwhile.
    if (!self || !self->isVisible())
        co_return;
    // The run is released and _running cleared before _refresh, which then shows the form again.
    _run.reset();
    _running = false;
    _refresh();
    _start->setFocus();
    // Emitted before any error notice or result dialog appears.
    emit runEnded();
    if (!failure.isNull()) {
        _showError(tr("Analysis failed: %1").arg(failure));
        co_return;
    }
    // A cancelled run shows the form again, with its choices and where the
    // run stopped.
    if (outcome && outcome->batch.status == QLatin1String("cancelled")) {
        _plan->setText(outcome->stoppedText());
        co_return;
    }
    if (outcome)
        co_await _showSuccess(*outcome);
}

// The first errors of the failed photos, in a red box; each is added to
// `accessible` too.
QFrame *BatchAnalysisDialog::_buildErrorBox(const QStringList &errors, QWidget *result, QStringList &accessible)
{
    auto *box = new QFrame(result);
    box->setObjectName(QStringLiteral("errorBox"));
    box->setProperty("box", "error");
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 10, 12, 10);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(plainLabel(errors.size() == 1 ? tr("Error:") : tr("First errors:"), nullptr, box));
    for (const QString &error : errors) {
        auto *label = plainLabel(error, nullptr, box);
        label->setObjectName(QStringLiteral("errorLine"));
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        boxLayout->addWidget(label);
        accessible.append(error);
    }
    box->setFixedWidth(440);
    return box;
}

// Also shown for a run whose status is "failed": no failed photos gives a check in the success
// colour, some failed in a run not marked failed gives a warning, and a failed run gives the error
// icon and heading.
QCoro::Task<> BatchAnalysisDialog::_showSuccess(const AnalysisBatchOutcome &outcome)
{
    QPointer<BatchAnalysisDialog> self(this);
    const bool allFailed = outcome.batch.status == QLatin1String("failed");
    const QString heading = allFailed ? tr("Analysis Failed") : tr("Analysis Complete");

    // Parented to this dialog, so it is deleted along with it and _result then becomes null.
    auto *result = new QDialog(this);
    result->setObjectName(QStringLiteral("batchResultDialog"));
    result->setWindowTitle(heading);
    auto *layout = new QVBoxLayout(result);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    result->setMinimumWidth(380);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *icon = new QLabel(result);
    const QString iconName = outcome.photosFailed == 0
                                 ? QStringLiteral("check_circle")
                                 : (allFailed ? QStringLiteral("error") : QStringLiteral("warning"));
    const QColor iconColor = outcome.photosFailed == 0
                                 ? AppTheme::successColor()
                                 : (allFailed ? AppTheme::errorColor() : AppTheme::warningColor());
    icon->setPixmap(Icons::pixmap(iconName, iconColor, 28, result->devicePixelRatioF()));
    titleRow->addWidget(icon);
    auto *title = plainLabel(heading, "dialogTitle", result);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    QStringList accessible;
    for (const QString &line : summaryLines(outcome)) {
        auto *label = plainLabel(line, nullptr, result);
        label->setObjectName(QStringLiteral("summaryLine"));
        // The failed-count line is picked out by its leading words and drawn in the error colour.
        if (line.startsWith(QLatin1String("Photos failed")))
            label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(AppTheme::errorColor().name()));
        layout->addWidget(label);
        accessible.append(line);
    }
    if (!outcome.errors.isEmpty())
        layout->addWidget(_buildErrorBox(outcome.errors, result, accessible));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(tr("Close"), result);
    close->setObjectName(QStringLiteral("resultCloseButton"));
    close->setProperty("variant", "filled");
    close->setDefault(true);
    close->setToolTip(tr("Close (Enter or Esc)"));
    buttons->addWidget(close);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    // A screen reader gets the summary and error lines joined by ". ".
    result->setAccessibleDescription(accessible.join(QStringLiteral(". ")));
    connect(close, &QPushButton::clicked, result, &QDialog::accept);
    close->setFocus();

    // Kept so that resultDialog() returns it while it is open.
    _result = result;
    co_await DialogHelper::open(result);
    // If this dialog was destroyed while the result was open, nothing else is touched.
    if (!self)
        co_return;
    // The result may already be gone, which leaves the QPointer null.
    if (_result)
        _result->deleteLater();
    _result = nullptr;
    // "Close" ends both: the result and then the batch dialog.
    if (isVisible())
        accept();
}
