/*
 * Runs a feature import from a modal dialog: the user picks a layer and an area label, and
 * _startImport validates them, builds an API client and an ImportService, and awaits
 * importFeatures on the shared ImportRun. The run's progressChanged signal drives _refresh, which
 * derives every widget's enabled state, the progress bars and the status texts from _starting and
 * the run. While either is active, Cancel, Escape and closing stop the run instead of the dialog.
 * When the import ends, the dialog closes itself with Accepted and posts a notice whose level
 * follows the result.
 */
#include "widgets/import_dialog.h"

#include "app_services.h"
#include "base/app_error.h"
#include "providers/auth_provider.h"
#include "services/api_service.h"
#include "services/import_service.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/confirm_dialog.h"
#include "ui/content_width.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/notices.h"
#include "ui/shortcuts.h"
#include "ui/text_field.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <climits>

namespace {

constexpr int kColumnWidth = ContentWidth::kForm;
// The run reports progress as a fraction from 0 to 1, which the main bar scales to this many
// steps; for example, 0.4237 shows as 423.
constexpr int kProgressSteps = 1000;

// The "box" property selects the stylesheet look. The icon is pinned to the top so it stays beside
// the first line when the text wraps, and the label takes the spare width.
QFrame *warningBox(const QString &text, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setProperty("box", "warning");
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    auto *icon = new QLabel(box);
    icon->setPixmap(Icons::pixmap(QStringLiteral("warning"), AppTheme::warningColor(), 20, box->devicePixelRatioF()));
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto *label = new QLabel(text, box);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return box;
}

} // namespace

ImportDialog::ImportDialog(AppContext context, std::shared_ptr<ImportRun> run, QList<LayerConfig> layers,
                           QWidget *parent)
    : QDialog(parent)
    , _context(context)
    , _run(std::move(run))
    , _layers(std::move(layers))
    , _layerBox(new QComboBox(this))
    , _area(new TextField(tr("Area Filter"), QString(), this))
    , _progress(new QProgressBar(this))
    , _status(new QLabel(this))
    , _photoProgress(new QProgressBar(this))
    , _photoStatus(new QLabel(this))
    , _layerError(new QLabel(this))
    , _onlyNewPhotos(new QCheckBox(tr("Download photos of this import only"), this))
    , _cancel(new QPushButton(tr("Cancel"), this))
    , _import(new QPushButton(tr("Import"), this))
{
    setObjectName(QStringLiteral("importDialog"));
    setModal(true);

    QVBoxLayout *layout = DialogHelper::frame(this, tr("Import Features"));
    // The dialog follows the size of its contents, so it grows and shrinks as the progress rows
    // appear and vanish.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    _buildLayerColumn(layout);

    _area->setObjectName(QStringLiteral("areaField"));
    _area->setFixedWidth(kColumnWidth);
    layout->addWidget(_area);

    _onlyNewPhotos->setObjectName(QStringLiteral("onlyNewPhotosBox"));
    _onlyNewPhotos->setToolTip(tr("Fetch the files of this import's photos, and of stored photos whose file is "
                                  "missing, instead of every stored photo again"));
    _onlyNewPhotos->setChecked(_context.services.preferences().getImportOnlyNewPhotos());
    layout->addWidget(_onlyNewPhotos);

    auto *warning = warningBox(tr("Importing large areas might flood the server."), this);
    warning->setFixedWidth(kColumnWidth);
    layout->addWidget(warning);

    _buildProgress(layout);
    _buildButtons(layout);

    connect(_layerBox, &QComboBox::currentIndexChanged, this, &ImportDialog::_selectLayer);
    // Enter starts the import once there is an area to import.
    connect(_area, &TextField::submitted, this, [this] {
        if (!_run->isRunning() && !_area->text().trimmed().isEmpty())
            _startImport();
    });
    // A failure to save the choice is only logged, and the box keeps its new state for this
    // import.
    connect(_onlyNewPhotos, &QCheckBox::toggled, this, [this](bool on) {
        try {
            _context.services.preferences().saveImportOnlyNewPhotos(on);
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "Could not remember the photo download choice:" << errorText(e);
        }
    });
    connect(_cancel, &QPushButton::clicked, this, &ImportDialog::reject);
    connect(_import, &QPushButton::clicked, this, [this] { _startImport(); });
    // The value and text arrive in the opposite order from the one progressed takes.
    connect(_run.get(), &WorkRun::progressChanged, this, [this](double value, const QString &text) {
        _refresh();
        emit progressed(text, value);
    });

    // The first layer is preselected. With no layers, -1 leaves _selected empty, so starting an
    // import asks for a layer.
    _selectLayer(_layers.isEmpty() ? -1 : 0);
    _area->edit()->setFocus();
}

void ImportDialog::_buildLayerColumn(QVBoxLayout *layout)
{
    auto *layerColumn = new QVBoxLayout;
    layerColumn->setSpacing(4);
    auto *layerCaption = new QLabel(tr("Layer"), this);
    layerCaption->setProperty("role", "fieldCaption");
    layerCaption->setBuddy(_layerBox);
    layerColumn->addWidget(layerCaption);
    _layerBox->setObjectName(QStringLiteral("layerBox"));
    _layerBox->setAccessibleName(tr("Layer"));
    _layerBox->setFixedWidth(kColumnWidth);
    // A styled delegate lets the theme draw the list's entries.
    _layerBox->setItemDelegate(new QStyledItemDelegate(_layerBox));
    for (const LayerConfig &layer : std::as_const(_layers))
        _layerBox->addItem(layer.name);
    layerColumn->addWidget(_layerBox);
    _layerError->setObjectName(QStringLiteral("layerError"));
    _layerError->setProperty("role", "fieldError");
    _layerError->setWordWrap(true);
    _layerError->setFixedWidth(kColumnWidth);
    // Room for a message is kept, so that nothing moves when one shows.
    _layerError->setMinimumHeight(_layerError->fontMetrics().height());
    layerColumn->addWidget(_layerError);
    layout->addLayout(layerColumn);
}

void ImportDialog::_buildProgress(QVBoxLayout *layout)
{
    _progress->setObjectName(QStringLiteral("importProgress"));
    // The photo bar's range is set in _refresh, once the number of photos is known.
    _progress->setRange(0, kProgressSteps);
    _progress->setTextVisible(false);
    _progress->setFixedWidth(kColumnWidth);
    layout->addWidget(_progress);
    _status->setObjectName(QStringLiteral("importStatus"));
    _status->setProperty("role", "detail");
    _status->setWordWrap(true);
    _status->setFixedWidth(kColumnWidth);
    layout->addWidget(_status);
    _photoProgress->setObjectName(QStringLiteral("photoProgress"));
    _photoProgress->setTextVisible(false);
    _photoProgress->setFixedWidth(kColumnWidth);
    layout->addWidget(_photoProgress);
    _photoStatus->setObjectName(QStringLiteral("photoStatus"));
    _photoStatus->setProperty("role", "detail");
    _photoStatus->setFixedWidth(kColumnWidth);
    layout->addWidget(_photoStatus);
}

void ImportDialog::_buildButtons(QVBoxLayout *layout)
{
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _cancel->setProperty("variant", "text");
    // Neither button is auto-default, so Enter in the area field clicks neither of them; the
    // field's submitted signal handles Enter instead.
    _cancel->setAutoDefault(false);
    _import->setObjectName(QStringLiteral("importButton"));
    _import->setProperty("variant", "filled");
    _import->setIcon(Icons::icon(QStringLiteral("download"), AppTheme::onFilled()));
    _import->setAutoDefault(false);
    DialogHelper::addButtonRow(layout, {_cancel, _import});
}

QString ImportDialog::outcomeText(const ImportResult &result)
{
    if (result.success) {
        // For example, 120 features, 300 photos and 250 downloads read "Import completed: 120
        // features, 300 photos (250 downloaded)". The shortfall is appended after "; " when the
        // run was partial.
        QString text = tr("Import completed: %1 features, %2 photos (%3 downloaded)")
                           .arg(result.featuresImported)
                           .arg(result.photosImported)
                           .arg(result.photosDownloaded);
        if (result.isPartial())
            text += QStringLiteral("; ") + result.shortfallText();
        return text;
    }
    if (result.cancelled) {
        return tr("Import cancelled: %1 features, %2 photos, %3 photos downloaded")
            .arg(result.featuresImported)
            .arg(result.photosImported)
            .arg(result.photosDownloaded);
    }
    return tr("Import failed: %1").arg(result.message.value_or(QString()));
}

void ImportDialog::keyPressEvent(QKeyEvent *event)
{
    // Only the bare CancelImport key, and only while a run is active, asks first. With a modifier,
    // or when nothing runs, the key goes to QDialog, whose handling may end in reject.
    if (Shortcuts::matches(Shortcuts::Command::CancelImport, event) && event->modifiers() == Qt::NoModifier
        && _run->isRunning()) {
        // The returned task is not awaited: the question proceeds on its own and this handler
        // returns at once.
        _confirmCancel();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

QCoro::Task<> ImportDialog::_confirmCancel()
{
    // A second press while the question is open does nothing, so at most one question exists at a
    // time.
    if (_confirming)
        co_return;
    _confirming = true;
    // Both pointers are guarded because the dialog, and the question as its child, can be
    // destroyed while the await is pending.
    QPointer<ImportDialog> self(this);
    QPointer<ConfirmDialog> confirm = new ConfirmDialog(
        tr("Stop Import"), tr("The import is still running. Stop it? What has been stored so far stays stored."),
        tr("Stop Import"), true, this);
    confirm->setObjectName(QStringLiteral("confirmStopImportDialog"));
    confirm->cancelButton()->setText(tr("Keep Importing"));
    const int answer = co_await DialogHelper::open(confirm);
    if (confirm)
        confirm->deleteLater();
    if (!self)
        co_return;
    _confirming = false;
    // The run may have ended while the question was open, leaving nothing to cancel. _startImport
    // also rejects any open question when the import ends.
    if (answer == QDialog::Accepted && _run->isRunning())
        _run->cancel();
}

void ImportDialog::reject()
{
    // While a run is starting or running, reject stops it and keeps the dialog open. The dialog
    // closes later, when the awaited import returns in _startImport.
    if (_starting || _run->isRunning()) {
        _run->cancel();
        return;
    }
    QDialog::reject();
}

void ImportDialog::_selectLayer(int index)
{
    if (index >= 0 && index < _layers.size())
        _selected = _layers.at(index);
    else
        _selected.reset();
    // The error text is cleared only once a layer is chosen; clearing the selection leaves any
    // message in place.
    if (_selected)
        _layerError->clear();
    // Keeps the combo box in step when this is called directly, as from the constructor. When the
    // call comes from the box's own signal, the index already matches.
    if (_layerBox->currentIndex() != index)
        _layerBox->setCurrentIndex(index);
    _refresh();
}

void ImportDialog::_refresh()
{
    // Every widget state is derived afresh from _starting and the run, so this can be called any
    // number of times in any order.
    const bool importing = _starting || _run->isRunning();
    const ImportProgress &last = _run->lastProgress();
    _layerBox->setEnabled(!importing);
    _area->setEnabled(!importing);
    _area->setHint(_selected ? _selected->searchCaption : QStringLiteral("eg. MFU"));
    _onlyNewPhotos->setEnabled(!importing);
    _progress->setVisible(importing);
    _status->setVisible(importing);
    // The photo bar comes with the download phase, when its size is known.
    const bool photos = importing && last.photosTotal > 0;
    _photoProgress->setVisible(photos);
    _photoStatus->setVisible(photos);
    if (photos) {
        // QProgressBar takes int values while the counts are 64-bit, so the range is capped at
        // INT_MAX and the value never passes the total.
        _photoProgress->setRange(0, static_cast<int>(std::min<qint64>(last.photosTotal, INT_MAX)));
        _photoProgress->setValue(static_cast<int>(std::min(last.photosDone, last.photosTotal)));
        _photoStatus->setText(tr("Downloaded %1 of %2 photos").arg(last.photosDone).arg(last.photosTotal));
    }
    _progress->setValue(static_cast<int>(std::clamp(_run->progress(), 0.0, 1.0) * kProgressSteps));
    // Between the click and the run's start the run has no text of its own yet, so a fixed message
    // fills the gap.
    _status->setText(_starting && !_run->isRunning() ? tr("Starting import...") : _run->progressText());
    _import->setEnabled(!importing);
    // Cancel stays enabled during an import because reject then stops the run.
    _cancel->setEnabled(true);
}

QCoro::Task<> ImportDialog::_startImport()
{
    // The guarded pointer lets the code after the await tell whether the dialog still exists.
    QPointer<ImportDialog> self(this);
    // The run and the services outlive this dialog; everything the import
    // needs is held here so that it can finish even if the dialog goes.
    const std::shared_ptr<ImportRun> run = _run;
    AppContext context = _context;
    try {
        // A run that is starting, active or finished is not started again from here.
        if (_starting || run->isRunning() || run->isFinished())
            co_return;
        // Each validation failure marks its field, moves focus there and also posts a notice, then
        // returns before _starting is set.
        if (!_selected) {
            _layerError->setText(tr("Please select a layer"));
            _layerBox->setFocus();
            context.notices.show(tr("Please select a layer"));
            co_return;
        }
        const QString area = _area->text().trimmed();
        if (area.isEmpty()) {
            _area->setError(tr("Please enter an area label"));
            _area->edit()->setFocus();
            context.notices.show(tr("Please enter an area label"));
            co_return;
        }
        _area->setError(QString());
        const LayerConfig layer = *_selected;

        // _starting covers client setup, before the run is active: the inputs are locked, and
        // reject does not close the dialog.
        _starting = true;
        _refresh();
        AppServices &services = context.services;
        std::shared_ptr<ApiService> api = context.auth.newClient();
        // Without a session the import still asks, with an empty token, and
        // shows the service's own answer.
        if (!api->token())
            api->setToken(QString());
        ImportOptions options;
        options.onlyNewPhotos = _onlyNewPhotos->isChecked();
        std::shared_ptr<ImportService> import = services.makeImport(*api, options);
        // Cleared before the task is created, so from here on the run's own state decides whether
        // the dialog counts as importing.
        _starting = false;
        auto task = import->importFeatures(area, layer.labelField, layer.layerId, layer.primaryField, *run);
        // Suspends until the import ends; the dialog may be closed or destroyed meanwhile.
        const ImportResult result = co_await std::move(task);

        try {
            // Kept for the home screen's "Local data" card.
            services.preferences().saveLastImport(lastImportRecord(result, layer.layerId, layer.name, area));
        } catch (const std::exception &e) {
            // Only logged, so a preferences failure does not turn the finished import into the
            // setup-failure path below.
            qCWarning(lcApp).noquote() << "Could not record the import:" << errorText(e);
        }
        // A dialog that was destroyed or already hidden gets no close and no notice, though the
        // import has been recorded.
        if (!self || !self->isVisible())
            co_return;
        // A "Stop Import?" question still open has nothing left to stop.
        for (ConfirmDialog *question : self->findChildren<ConfirmDialog *>())
            question->reject();
        // Closes with Accepted whatever the outcome, cancelled and failed runs included.
        done(QDialog::Accepted);
        // A full success gets a success notice, a cancelled or partial run a warning, and anything
        // else an error.
        const QString text = outcomeText(result);
        // A run that left photo files or pages behind is no plain success.
        if (result.success && !result.isPartial())
            context.notices.success(text);
        else if (result.cancelled || result.success)
            context.notices.warning(text);
        else
            context.notices.error(text);
    } catch (const std::exception &e) {
        // The import folds its own failures into the result; this is a
        // failure to set it up (e.g. a base URL that is refused).
        qCWarning(lcApp).noquote() << "Import failed:" << errorText(e);
        // Only a dialog that still exists is reset, so its inputs unlock and the import can be
        // tried again. The failure is logged either way.
        if (self) {
            _starting = false;
            _refresh();
            context.notices.error(tr("Import failed: %1").arg(errorTextWithoutPrefix(e)));
        }
    }
}
