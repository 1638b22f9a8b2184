/*
 * Gathers the settings for a duplicate detection run: a hash method from a combo box and, only for
 * perceptual methods, a distance threshold on a slider. The combo box, the slider and selectMethod
 * all pass through _showMethod, which picks between the slider panel and the MD5 note, and
 * _setThreshold, which keeps _threshold, the bold label and the slider in step. The caller reads
 * method() and threshold() once the dialog is accepted. done() and hideEvent() share the _finished
 * flag, so that a dialog hidden without a result still ends as rejected.
 */
#include "widgets/detect_duplicates_dialog.h"
#include "ui/dialog_helper.h"

#include "theme/app_theme.h"
#include "utils/hash_utils.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

DetectDuplicatesDialog::DetectDuplicatesDialog(const QString &method, int threshold, ThresholdLookup lastThreshold,
                                               QWidget *parent)
    : QDialog(parent)
    , _method(method)
    , _threshold(threshold)
    , _lastThreshold(std::move(lastThreshold))
    , _methods(new QComboBox)
    , _perceptual(new QWidget)
    , _thresholdLabel(new QLabel)
    , _slider(new QSlider(Qt::Horizontal))
    , _md5Note(new QLabel(tr("MD5 uses exact file matching")))
{
    setObjectName(QStringLiteral("detectDuplicatesDialog"));
    // A window of its own with a title bar, like the other dialogs: a popup
    // is left out of the accessibility tree, so a screen reader never reached
    // it, and Escape in its open method list closed the whole popup.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumWidth(420);

    QVBoxLayout *layout = DialogHelper::frame(this, tr("Detect Duplicates"));
    layout->addWidget(new QLabel(tr("Select hash method and similarity threshold:")));

    auto *caption = new QLabel(tr("Hash Method"));
    caption->setProperty("role", "fieldCaption");
    caption->setBuddy(_methods);
    layout->addWidget(caption);
    _methods->setObjectName(QStringLiteral("hashMethod"));
    _methods->setAccessibleName(tr("Hash Method"));
    // Each item shows the display name and keeps the method name as its item data under
    // Qt::UserRole, which is the role that both findData calls search.
    for (const QString &name : HashUtils::hashMethods())
        _methods->addItem(HashUtils::getHashDisplayName(name), name);
    layout->addWidget(_methods);

    auto *perceptualLayout = new QVBoxLayout(_perceptual);
    perceptualLayout->setContentsMargins(0, 0, 0, 0);
    perceptualLayout->setSpacing(8);
    _thresholdLabel->setObjectName(QStringLiteral("thresholdLabel"));
    QFont bold = _thresholdLabel->font();
    bold.setBold(true);
    _thresholdLabel->setFont(bold);
    perceptualLayout->addWidget(_thresholdLabel);
    _slider->setObjectName(QStringLiteral("thresholdSlider"));
    // Distances run from 0 to 64. Ticks every 8 give nine marks, and the page step of 4 matches
    // the tooltip text.
    _slider->setRange(0, 64);
    _slider->setSingleStep(1);
    _slider->setPageStep(4);
    _slider->setTickPosition(QSlider::TicksBelow);
    _slider->setTickInterval(8);
    _slider->setAccessibleName(tr("Distance Threshold"));
    _slider->setToolTip(tr("Left / Right change the threshold by 1, Page Up / Page Down by 4"));
    perceptualLayout->addWidget(_slider);
    auto *hint =
        new QLabel(tr("Lower = stricter matching (fewer duplicates)\nHigher = looser matching (more duplicates)"));
    hint->setObjectName(QStringLiteral("thresholdHint"));
    hint->setProperty("role", "detail");
    perceptualLayout->addWidget(hint);
    layout->addWidget(_perceptual);

    _md5Note->setObjectName(QStringLiteral("md5Note"));
    _md5Note->setProperty("role", "detail");
    QFont italic = _md5Note->font();
    italic.setItalic(true);
    _md5Note->setFont(italic);
    layout->addWidget(_md5Note);

    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("variant", "text");
    auto *detect = new QPushButton(tr("Detect"));
    detect->setObjectName(QStringLiteral("detectButton"));
    detect->setProperty("variant", "filled");
    detect->setDefault(true);
    detect->setAutoDefault(true);
    DialogHelper::addButtonRow(layout, {cancel, detect});
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(detect, &QPushButton::clicked, this, &QDialog::accept);

    // Only user moves of the slider arrive here. _setThreshold blocks the slider's signals when it
    // moves the slider itself, so this connection cannot loop.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) { _setThreshold(value); });
    // activated is emitted only for a user's choice. The setCurrentIndex calls in the constructor
    // and in selectMethod therefore do not come back through this lambda.
    connect(_methods, &QComboBox::activated, this,
            [this](int index) { selectMethod(_methods->itemData(index).toString()); });

    // MatchFixedString compares without regard to letter case. A method that matches no item falls
    // back to the first item, and _method takes the item's own spelling rather than the caller's.
    const int index = _methods->findData(method, Qt::UserRole, Qt::MatchFixedString);
    _methods->setCurrentIndex(index >= 0 ? index : 0);
    _method = _methods->currentData().toString();
    _showMethod(_method);
    // The constructor shows the threshold the caller passed in; the per-method lookup is used only
    // when the method is switched.
    _setThreshold(threshold);
    _methods->setFocus();
}

bool DetectDuplicatesDialog::showsSlider() const
{
    // isHidden reads the panel's own hidden flag. isVisible would also be false whenever the
    // dialog itself is not yet on screen.
    return !_perceptual->isHidden();
}

void DetectDuplicatesDialog::selectMethod(const QString &method)
{
    // A name that matches no item leaves the method, the panels and the threshold exactly as they
    // were.
    const int index = _methods->findData(method, Qt::UserRole, Qt::MatchFixedString);
    if (index < 0)
        return;
    _methods->setCurrentIndex(index);
    _method = _methods->itemData(index).toString();
    // The dialog switches first, then shows the method's own remembered
    // threshold rather than the one on screen.
    _showMethod(_method);
    // Without a lookup function, the method's default threshold from HashUtils is shown instead.
    _setThreshold(_lastThreshold ? _lastThreshold(_method) : HashUtils::getDefaultThreshold(_method));
}

void DetectDuplicatesDialog::_showMethod(const QString &method)
{
    const bool perceptual = HashUtils::isPerceptualHash(method);
    _perceptual->setVisible(perceptual);
    _md5Note->setVisible(!perceptual);
    // The slider panel and the MD5 note differ in height, so the dialog resizes to fit whichever
    // one is now shown.
    adjustSize();
}

void DetectDuplicatesDialog::_setThreshold(int threshold)
{
    _threshold = threshold;
    _thresholdLabel->setText(tr("Distance Threshold: %1").arg(threshold));
    // The test uses the clamped value because the slider clamps whatever it is given. A threshold
    // of 70 is shown on the slider as 64, so it needs no further setValue, while the label still
    // reads 70.
    if (_slider->value() != std::clamp(threshold, 0, 64)) {
        // The blocker stops valueChanged from re-entering _setThreshold while the slider is being
        // moved to match.
        const QSignalBlocker block(_slider);
        _slider->setValue(threshold);
    }
}

void DetectDuplicatesDialog::done(int result)
{
    // QDialog::done hides the dialog, which runs hideEvent. The flag has to be set first, or
    // hideEvent would call reject a second time.
    _finished = true;
    QDialog::done(result);
}

void DetectDuplicatesDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Hidden by the window manager or a closing parent without a result:
    // the caller still hears of it, as if cancelled.
    if (!_finished)
        reject();
}
