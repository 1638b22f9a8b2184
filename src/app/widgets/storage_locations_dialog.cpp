/*
 * Shows the database file path and the photo folder path in a fixed-width modal dialog. Each path
 * sits in a PathView that wraps and grows to the height of its text, next to a tool button that
 * copies it. The buttons copy the strings given to the constructor, not the views' text, and _copy
 * puts one on the clipboard, then shows a short notice through the Notices held by reference,
 * which must therefore outlive the dialog.
 */
#include "widgets/storage_locations_dialog.h"

#include "theme/app_theme.h"
#include "ui/dialog_helper.h"
#include "ui/icons.h"
#include "ui/notices.h"

#include <QClipboard>
#include <QResizeEvent>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {

constexpr int kWidth = 500;

// A read-only, selectable path that wraps anywhere, so that a long path
// without spaces is never cut off, and that is as tall as its text.
class PathView : public QTextEdit
{
public:
    PathView(const QString &path, const QString &name, QWidget *parent)
        : QTextEdit(parent)
    {
        setObjectName(name);
        setProperty("role", "path");
        setReadOnly(true);
        setAcceptRichText(false);
        setPlainText(path);
        // Breaks at spaces where it can, and anywhere inside a long run without spaces.
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // No scroll bars: the height is set to fit all the text, and wrapping leaves nothing to
        // scroll sideways.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // A zero-width cursor hides the caret in text that cannot be edited, while keyboard
        // selection still works.
        setCursorWidth(0);
        // Tab moves on to the copy button instead of staying in the text.
        setTabChangesFocus(true);
        document()->setDocumentMargin(2);
        // A fixed vertical policy lets the height set in _fitHeight stand, while the width follows
        // the layout.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // This first fit uses whatever width the viewport has before layout; resizeEvent fits
        // again once the real width is known.
        _fitHeight();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base class runs first so the viewport already has its new width when the height is
        // refitted.
        QTextEdit::resizeEvent(event);
        _fitHeight();
    }

private:
    // Lays the text out at the viewport width, then sets the height to the text's height rounded
    // up, plus the top and bottom contents margins and 2 pixels. Text 37.4 px high with margins of
    // 1 and 1 gives 38 + 2 + 2 = 42.
    void _fitHeight()
    {
        document()->setTextWidth(viewport()->width());
        const int margins = contentsMargins().top() + contentsMargins().bottom();
        setFixedHeight(static_cast<int>(std::ceil(document()->size().height())) + margins + 2);
    }
};

// Returns the base type, so the dialog's members need only QTextEdit.
QTextEdit *pathView(const QString &path, const QString &name, QWidget *parent)
{
    return new PathView(path, name, parent);
}

QToolButton *copyButton(const QString &tip, const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(Icons::icon(QStringLiteral("content_copy"), AppTheme::brandText()));
    // Strong focus lets Tab from the path view reach the button as well as a click.
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(20, 20));
    button->setToolTip(tip);
    // The button shows only an icon, so its tooltip doubles as the name a screen reader speaks.
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

StorageLocationsDialog::StorageLocationsDialog(const QString &databasePath, const QString &photosPath, Notices &notices,
                                               QWidget *parent)
    : QDialog(parent)
    , _notices(notices)
    , _databasePath(pathView(databasePath, QStringLiteral("databasePath"), this))
    , _photosPath(pathView(photosPath, QStringLiteral("photosPath"), this))
    , _copyDatabase(copyButton(tr("Copy database path"), QStringLiteral("copyDatabasePath"), this))
    , _copyPhotos(copyButton(tr("Copy photo storage path"), QStringLiteral("copyPhotosPath"), this))
{
    setObjectName(QStringLiteral("storageLocationsDialog"));
    setModal(true);
    // Only the width is fixed; the height follows the wrapped paths.
    setFixedWidth(kWidth);

    QVBoxLayout *layout = DialogHelper::frame(this, tr("Storage Locations"), 8);

    const auto addSection = [&](const QString &heading, QTextEdit *path, QToolButton *copy) {
        auto *label = new QLabel(heading, this);
        label->setProperty("role", "heading");
        layout->addWidget(label);
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(path, 1);
        row->addWidget(copy, 0, Qt::AlignVCenter);
        layout->addLayout(row);
        layout->addSpacing(6);
    };
    _databasePath->setAccessibleName(tr("Database path"));
    _photosPath->setAccessibleName(tr("Photo storage path"));
    addSection(tr("Database"), _databasePath, _copyDatabase);
    addSection(tr("Photos"), _photosPath, _copyPhotos);

    // Focus starts on Close rather than in the first path.
    DialogHelper::addCloseButton(this, layout)->setFocus();
    connect(_copyDatabase, &QToolButton::clicked, this,
            [this, databasePath] { _copy(databasePath, tr("Database path copied to clipboard")); });
    connect(_copyPhotos, &QToolButton::clicked, this,
            [this, photosPath] { _copy(photosPath, tr("Photo storage path copied to clipboard")); });
}

// Replaces the clipboard's text, then shows a plain notice for kCopiedNoticeMs (2000 ms).
void StorageLocationsDialog::_copy(const QString &text, const QString &notice)
{
    QGuiApplication::clipboard()->setText(text);
    _notices.show(notice, Notices::Kind::Plain, kCopiedNoticeMs);
}
