/*
 * Builds a modal dialog with one check box for the database and one for the photo files, each over
 * a detail line of the counts passed in, followed by a warning box and Cancel and Clear buttons.
 * Clear accepts only when at least one box is checked; otherwise it shows a message under the
 * boxes and raises a warning notice, and toggling either box erases that message. After acceptance
 * the caller reads clearDatabase() and clearPhotoFiles(), and the static confirmationText and
 * successText build the follow-up messages from the same counts.
 */
#include "widgets/clear_data_dialog.h"

#include "theme/app_theme.h"
#include "ui/content_width.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/notices.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shared by the intro, the error line and the warning box, so they wrap at the same width.
constexpr int kColumnWidth = ContentWidth::kForm;

QLabel *detailLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("role", "detail");
    // Lines up with the check box's text.
    label->setContentsMargins(26, 0, 0, 0);
    return label;
}

} // namespace

// Both boxes start checked, so pressing Clear straight away chooses both.
ClearDataDialog::ClearDataDialog(DataCounts counts, Notices &notices, QWidget *parent)
    : QDialog(parent)
    , _notices(notices)
    , _database(new QCheckBox(tr("Clear Database"), this))
    , _photoFiles(new QCheckBox(tr("Clear Photo Files"), this))
    , _cancel(new QPushButton(tr("Cancel"), this))
    , _clear(new QPushButton(tr("Clear"), this))
    , _choiceError(new QLabel(this))
{
    setObjectName(QStringLiteral("clearDataDialog"));
    setModal(true);

    QVBoxLayout *layout = DialogHelper::frame(this, tr("Clear Data"), 10);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *intro = new QLabel(tr("Select what you want to clear:"), this);
    intro->setFixedWidth(kColumnWidth);
    layout->addWidget(intro);
    layout->addSpacing(4);

    _database->setObjectName(QStringLiteral("clearDatabaseBox"));
    _database->setChecked(true);
    layout->addWidget(_database);
    // The counts are shown as passed in; they are not updated while the dialog is open.
    auto *databaseLine = detailLine(QStringLiteral("%1 features, %2 photos, %3 questions, %4 analyses")
                                        .arg(counts.features)
                                        .arg(counts.photos)
                                        .arg(counts.questions)
                                        .arg(counts.analyses),
                                    this);
    databaseLine->setObjectName(QStringLiteral("databaseCounts"));
    layout->addWidget(databaseLine);
    layout->addSpacing(6);

    _photoFiles->setObjectName(QStringLiteral("clearPhotoFilesBox"));
    _photoFiles->setChecked(true);
    layout->addWidget(_photoFiles);
    auto *filesLine = detailLine(QStringLiteral("%1 photo files").arg(counts.photoFiles), this);
    filesLine->setObjectName(QStringLiteral("photoFileCount"));
    layout->addWidget(filesLine);
    // The choice's message shows under the boxes, in room kept for it.
    _choiceError->setObjectName(QStringLiteral("choiceError"));
    _choiceError->setProperty("role", "fieldError");
    _choiceError->setFixedWidth(kColumnWidth);
    // One line of the label's font is reserved even when empty, so setting the message does not
    // change the fixed-size dialog's height.
    _choiceError->setMinimumHeight(_choiceError->fontMetrics().height());
    layout->addWidget(_choiceError);

    auto *warning = new QFrame(this);
    warning->setProperty("box", "warning");
    warning->setFixedWidth(kColumnWidth);
    auto *warningLayout = new QHBoxLayout(warning);
    warningLayout->setContentsMargins(12, 10, 12, 10);
    warningLayout->setSpacing(10);
    auto *icon = new QLabel(warning);
    icon->setPixmap(Icons::pixmap(QStringLiteral("warning"), AppTheme::warningColor(), 20, devicePixelRatioF()));
    warningLayout->addWidget(icon);
    warningLayout->addWidget(new QLabel(tr("This action cannot be undone"), warning), 1);
    layout->addWidget(warning);
    layout->addSpacing(6);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _cancel->setProperty("variant", "text");
    // Keeps a focused Cancel from becoming the default button for Enter.
    _cancel->setAutoDefault(false);
    _clear->setObjectName(QStringLiteral("clearButton"));
    _clear->setProperty("variant", "danger");
    _clear->setIcon(Icons::icon(QStringLiteral("delete_sweep"), AppTheme::onFilled()));
    _clear->setAutoDefault(false);
    // Enter asks for the confirmation, whose safe answer is its default.
    _clear->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_clear);
    layout->addLayout(buttons);

    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_clear, &QPushButton::clicked, this, &ClearDataDialog::_onClear);
    for (QCheckBox *box : {_database, _photoFiles})
        connect(box, &QCheckBox::toggled, this, [this] { _choiceError->clear(); });
    _database->setFocus();
}

bool ClearDataDialog::clearDatabase() const
{
    return _database->isChecked();
}

bool ClearDataDialog::clearPhotoFiles() const
{
    return _photoFiles->isChecked();
}

// Database adds two bullets and photo files one, between a heading with a blank line and a closing
// warning: with both chosen, 5 features, 20 photos, 3 questions, 40 analyses and 18 files give
// three bullets, and with neither only the heading and the warning remain.
QString ClearDataDialog::confirmationText(const DataCounts &counts, bool clearDatabase, bool clearPhotoFiles)
{
    QStringList lines{tr("Are you sure you want to clear:"), QString()};
    if (clearDatabase) {
        lines << QStringLiteral("• Database (%1 features, %2 photo records)").arg(counts.features).arg(counts.photos);
        // The first dialog names them too: the database takes them along.
        lines << QStringLiteral("• Analysis questions and answers (%1 questions, %2 analyses)")
                     .arg(counts.questions)
                     .arg(counts.analyses);
    }
    if (clearPhotoFiles)
        lines << QStringLiteral("• Photo Files (%1 files)").arg(counts.photoFiles);
    lines << QString() << tr("This action cannot be undone.");
    return lines.join(QLatin1Char('\n'));
}

// An empty deletedFiles leaves out the files line, while 0 reads "• 0 photo files deleted"; with
// neither, only the heading is returned.
QString ClearDataDialog::successText(bool databaseCleared, std::optional<int> deletedFiles)
{
    QStringList lines{tr("Data cleared successfully:")};
    if (databaseCleared)
        lines << QStringLiteral("• Database cleared");
    if (deletedFiles)
        lines << QStringLiteral("• %1 photo files deleted").arg(*deletedFiles);
    return lines.join(QLatin1Char('\n'));
}

void ClearDataDialog::_onClear()
{
    // With neither box checked the dialog stays open; the message goes both under the boxes and
    // out as a notice.
    if (!clearDatabase() && !clearPhotoFiles()) {
        _choiceError->setText(tr("Please select at least one option"));
        _notices.warning(tr("Please select at least one option"));
        return;
    }
    accept();
}
