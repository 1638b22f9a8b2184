/*
 * Shows a modal progress bar and progress text while a duplicate detection run works, together
 * with a Cancel button. The run pushes updates through setProgress and closes the dialog only
 * through finish(). Cancel, Escape and close requests all go through reject or closeEvent, which
 * refuse to close the dialog and instead emit stopRequested a single time. _cancelRequested
 * freezes the text at "Cancelling...", _finishing lets the final close go through, and _painted
 * tells the run that the dialog has been drawn.
 */
#include "widgets/duplicate_progress_dialog.h"

#include "services/duplicate_detection_service.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

DuplicateProgressDialog::DuplicateProgressDialog(QWidget *parent)
    : QDialog(parent)
    , _text(new QLabel)
    , _bar(new QProgressBar)
    , _cancel(new QPushButton(tr("Cancel")))
{
    setObjectName(QStringLiteral("duplicateProgressDialog"));
    setWindowTitle(tr("Detecting Duplicates"));
    // No close button: the run ends the dialog.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    setMinimumWidth(380);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 22, 28, 24);
    layout->setSpacing(16);
    auto *title = new QLabel(tr("Detecting Duplicates"));
    title->setProperty("role", "dialogTitle");
    layout->addWidget(title);
    _bar->setObjectName(QStringLiteral("progressBar"));
    // With a range of 0 to 1000 the bar moves in steps of a tenth of a percent.
    _bar->setRange(0, 1000);
    _bar->setTextVisible(false);
    _bar->setAccessibleName(tr("Progress"));
    layout->addWidget(_bar);
    _text->setObjectName(QStringLiteral("progressText"));
    _text->setAlignment(Qt::AlignCenter);
    layout->addWidget(_text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel->setObjectName(QStringLiteral("cancelDetectionButton"));
    _cancel->setProperty("variant", "outlined");
    // Without auto-default, Enter does not press Cancel and stop the run by accident.
    _cancel->setAutoDefault(false);
    _cancel->setToolTip(tr("Stop the detection; the duplicates found before stay as they were (Esc)"));
    buttons->addWidget(_cancel);
    layout->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &DuplicateProgressDialog::reject);
    // A default progress value fills in the starting text and bar position before the first update
    // arrives.
    setProgress(DuplicateDetectionProgress{});
}

void DuplicateProgressDialog::setProgress(const DuplicateDetectionProgress &progress)
{
    // Once cancelled, the dialog says so until the run has stopped.
    if (_cancelRequested)
        return;
    _text->setText(progress.text());
    _text->setAccessibleName(progress.text());
    // The fraction is scaled to the bar's range and rounded, so 0.4567 becomes 457.
    _bar->setValue(static_cast<int>(std::lround(progress.fraction() * 1000.0)));
}

QString DuplicateProgressDialog::text() const
{
    return _text->text();
}

void DuplicateProgressDialog::finish()
{
    // The flag is set before accept so that any close or reject arriving while the dialog shuts is
    // allowed through instead of being turned into a stop request.
    _finishing = true;
    accept();
}

void DuplicateProgressDialog::reject()
{
    // After finish(), reject behaves like an ordinary dialog rejection.
    if (_finishing) {
        QDialog::reject();
        return;
    }
    // Escape and Cancel ask the run to stop; the run closes the dialog.
    if (_cancelRequested)
        return;
    // Only the first Cancel or Escape reaches this point. The disabled button and the guard above
    // keep stopRequested to a single emission.
    _cancelRequested = true;
    _cancel->setEnabled(false);
    _text->setText(tr("Cancelling..."));
    _text->setAccessibleName(_text->text());
    emit stopRequested();
}

void DuplicateProgressDialog::closeEvent(QCloseEvent *event)
{
    // A close request from the window system is ignored until the run has finished, so the dialog
    // cannot vanish while the run is still going.
    if (_finishing)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void DuplicateProgressDialog::paintEvent(QPaintEvent *event)
{
    QDialog::paintEvent(event);
    // The flag is set after the base class has drawn, so it is true only once a frame has actually
    // been painted.
    _painted = true;
}
