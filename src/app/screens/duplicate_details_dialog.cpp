/*
 * Shows the duplicate group of one photo as a list of cards in a dialog that covers its parent
 * window. The constructor builds a header and a stack of four pages (loading, error, empty, card
 * list) and then starts the coroutine load. The load yields once to the event loop, asks the
 * services for the duplicate group and keeps its source feature and members. It then builds one
 * card per member, sets the matching page and emits loaded. Each card's image is a CardImage that
 * reads its thumbnail from the shared ThumbnailLoader when it paints, asks for a decode on a cache
 * miss, and repaints when the loader reports that its own path is ready.
 */
#include "screens/duplicate_details_dialog.h"

#include "app_services.h"
#include "base/app_error.h"
#include "imaging/thumbnail_loader.h"
#include "services/storage_service.h"
#include "theme/app_theme.h"
#include "ui/app_logging.h"
#include "ui/icons.h"
#include "ui/spinner.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcorotimer.h>

#include <chrono>
#include <cmath>

namespace {

// Edge of the square card image in logical pixels; the card and its paint code both use it.
constexpr int kImageSize = 200;
// The theme colours are read once, when this file's statics are initialised, and not on every
// paint.
const QColor kLightGrey = AppTheme::imageGround();
const QColor kGreyIcon = AppTheme::placeholderIcon();
const QColor kOtherFeature = AppTheme::otherFeatureMark();

// The 200 × 200 image of a card: the thumbnail covering it with rounded
// corners, a broken-image box, or "Photo not found".
class CardImage : public QWidget
{
public:
    // Whether the file exists is checked only here, so a file added or removed later is not
    // noticed. The decode edge is 300 logical pixels scaled by the device pixel ratio and rounded
    // up: at 1.5 it is 450, at 1.25 it is 375. Together with the path, this edge is the key for
    // both cached() and isBroken().
    CardImage(ThumbnailLoader &loader, QString path, QWidget *parent = nullptr)
        : QWidget(parent)
        , _loader(loader)
        , _path(std::move(path))
        , _exists(!_path.isEmpty() && QFileInfo::exists(_path))
        , _edge(static_cast<int>(std::ceil(300 * devicePixelRatioF())))
    {
        setFixedSize(kImageSize, kImageSize);
        // The loader signals for every decoded path, so each card repaints only for its own path;
        // the edge argument is ignored.
        connect(&_loader, &ThumbnailLoader::ready, this, [this](const QString &decoded, int) {
            if (decoded == _path)
                update();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The rounded clip applies to the grey ground, the thumbnail and the icons alike, so
        // everything painted gets 8-pixel rounded corners.
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 8, 8);
        painter.setClipPath(box);
        painter.fillRect(rect(), kLightGrey);
        const qreal dpr = devicePixelRatioF();
        // For a missing file, the 40-pixel icon sits 30 pixels above the centre to leave room for
        // the caption drawn 16 pixels below the centre.
        if (!_exists) {
            painter.drawPixmap(QPoint(width() / 2 - 20, height() / 2 - 30),
                               Icons::pixmap(QStringLiteral("broken_image"), kGreyIcon, 40, dpr));
            QFont font = painter.font();
            font.setPixelSize(12);
            painter.setFont(font);
            painter.setPen(AppTheme::mutedText());
            painter.drawText(QRect(0, height() / 2 + 16, width(), 18), Qt::AlignCenter, tr("Photo not found"));
            return;
        }
        // cached() returns a null image until the decode at this edge has finished.
        const QImage image = _loader.cached(_path, _edge);
        if (!image.isNull()) {
            // The image is scaled to cover the box and its centre is cropped. For example, a
            // 400×300 image in 200×200 scales to about 266.7×200, which gives sx = sy = 1.5. The
            // source rectangle is then x = 50, y = 0, w = 300, h = 300: the middle 300×300 of the
            // image fills the box.
            const QSizeF scaled = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            const qreal sx = image.width() / scaled.width();
            const qreal sy = image.height() / scaled.height();
            painter.drawImage(QRectF(rect()), image,
                              QRectF((scaled.width() - width()) / 2 * sx, (scaled.height() - height()) / 2 * sy,
                                     width() * sx, height() * sy));
        } else if (_loader.isBroken(_path, _edge)) {
            painter.drawPixmap(QPoint(width() / 2 - 20, height() / 2 - 20),
                               Icons::pixmap(QStringLiteral("broken_image"), kGreyIcon, 40, dpr));
        } else {
            // Neither cached nor broken yet: the request is issued from paint, and a static
            // spinner arc is drawn until the ready signal triggers a repaint.
            _loader.request(_path, _edge);
            Spinner::paintArc(painter, QRectF(width() / 2 - 14, height() / 2 - 14, 28, 28), AppTheme::brandBlue(), 0);
        }
    }

private:
    // A reference, so the loader must outlive every card built on it.
    ThumbnailLoader &_loader;
    QString _path;
    bool _exists;
    int _edge;
};

} // namespace

// _cards is created without a parent and is later set as the card list's layout.
DuplicateDetailsDialog::DuplicateDetailsDialog(AppContext context, qint64 attachmentId, ThumbnailLoader &thumbnails,
                                               QWidget *parent)
    : QDialog(parent)
    , _context(context)
    , _attachmentId(attachmentId)
    , _thumbnails(thumbnails)
    , _body(new QStackedWidget)
    , _errorLabel(new QLabel)
    , _cards(new QVBoxLayout)
{
    setObjectName(QStringLiteral("duplicateDetailsDialog"));
    setWindowTitle(tr("Duplicate Photos"));
    setModal(true);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 16, 8);
    header->setSpacing(8);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIcon(Icons::icon(QStringLiteral("close"), AppTheme::mutedText()));
    close->setIconSize(QSize(22, 22));
    close->setAutoRaise(true);
    close->setToolTip(tr("Close (Esc)"));
    close->setAccessibleName(tr("Close"));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    auto *title = new QLabel(tr("Duplicate Photos"));
    title->setProperty("role", "dialogTitle");
    header->addWidget(title, 1);

    QWidget *loadingPage = Spinner::loadingPage(36);

    auto *errorPage = new QWidget;
    auto *errorLayout = new QVBoxLayout(errorPage);
    errorLayout->addStretch(1);
    auto *errorIcon = new QLabel;
    errorIcon->setPixmap(Icons::pixmap(QStringLiteral("error"), AppTheme::errorColor(), 48, devicePixelRatioF()));
    errorIcon->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(errorIcon);
    _errorLabel->setObjectName(QStringLiteral("errorText"));
    _errorLabel->setAlignment(Qt::AlignCenter);
    _errorLabel->setWordWrap(true);
    _errorLabel->setStyleSheet(QStringLiteral("color: %1;").arg(AppTheme::errorColor().name()));
    errorLayout->addWidget(_errorLabel);
    errorLayout->addStretch(1);

    auto *emptyPage = new QWidget;
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->addStretch(1);
    auto *emptyIcon = new QLabel;
    emptyIcon->setPixmap(Icons::pixmap(QStringLiteral("photo_library"), kGreyIcon, 48, devicePixelRatioF()));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    auto *emptyText = new QLabel(tr("No photos found"));
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setProperty("role", "subtitle");
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);

    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("cardList"));
    _cards->setContentsMargins(16, 16, 16, 0);
    _cards->setSpacing(16);
    list->setLayout(_cards);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);

    // The pages are added in the order of the View enum (Loading, Error, Empty, List), because
    // _setView uses the enum value as the page index.
    _body->addWidget(loadingPage);
    _body->addWidget(errorPage);
    _body->addWidget(emptyPage);
    _body->addWidget(scroll);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(_body, 1);

    // With a parent, the dialog takes the size of the parent's window and moves to that window's
    // top-left corner on screen. Without one, Qt's default size and place stay.
    if (QWidget *window = parent ? parent->window() : nullptr) {
        resize(window->size());
        move(window->mapToGlobal(QPoint(0, 0)));
    }
    // The load runs up to its first co_await and returns; the task is not kept, and the dialog
    // learns of the result through loaded.
    _setView(View::Loading);
    _loadDuplicateDetails();
}

// An empty field list reads "STANDALONE"; otherwise the fields are comma-joined, so {"a", "b"}
// gives "a, b".
QString DuplicateDetailsDialog::fieldText(const QStringList &photoFields)
{
    return photoFields.isEmpty() ? QStringLiteral("STANDALONE") : photoFields.join(QStringLiteral(", "));
}

// An absent or empty label falls back to the primary id, for example "Unlabeled (42)".
QString DuplicateDetailsDialog::featureText(const FeatureEntity &feature)
{
    if (feature.label && !feature.label->isEmpty())
        return *feature.label;
    return tr("Unlabeled (%1)").arg(feature.primaryId);
}

// The same texts, in the same order, as the detail rows of _buildPhotoCard. The index must be
// valid for _entries.
QStringList DuplicateDetailsDialog::detailLines(int entry) const
{
    const PhotoWithDetails &details = _entries.at(entry);
    const PhotoEntity &photo = details.photo;
    return {tr("Feature: ") + featureText(details.feature), tr("Field: ") + fieldText(details.photoFields),
            tr("Caption: ") + photo.caption.value_or(QStringLiteral("(none)")),
            tr("Description: ") + photo.description.value_or(QStringLiteral("(none)")),
            tr("Attachment ID: ") + QString::number(photo.attachmentId)};
}

// True only if the source feature is known, the member is not the opened photo itself, and its
// (layer, primary id) differs. With source (3, 17), a member at (3, 18) is true, and the opened
// photo is false whatever its key.
bool DuplicateDetailsDialog::isOnAnotherFeature(int entry) const
{
    const PhotoEntity &photo = _entries.at(entry).photo;
    return _sourceFeature && photo.attachmentId != _attachmentId
           && FeatureKey{photo.layerId, photo.primaryId} != *_sourceFeature;
}

void DuplicateDetailsDialog::_setView(View view)
{
    _view = view;
    _body->setCurrentIndex(static_cast<int>(view));
}

// The dialog may be closed and deleted while the coroutine waits, hence the guarded pointer.
QCoro::Task<> DuplicateDetailsDialog::_loadDuplicateDetails()
{
    QPointer<DuplicateDetailsDialog> self(this);
    try {
        // One pass of the event loop, so the progress indicator is drawn.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // The dialog was destroyed during the yield, so no member may be touched.
        if (!self)
            co_return;
        QList<PhotoWithDetails> entries;
        // Service errors are caught here and shown in the dialog; failures after this block reach
        // only the outer log.
        try {
            const std::optional<DuplicateGroup> group = _context.services.duplicateGroup(_attachmentId);
            // An empty result means the opened photo itself is not stored.
            if (!group) {
                _error = tr("Source photo not found");
                _errorLabel->setText(_error);
                _setView(View::Error);
                emit loaded();
                co_return;
            }
            _sourceFeature = group->sourceFeature;
            entries = group->members;
        } catch (const std::exception &e) {
            _error = tr("Failed to load duplicate details: %1").arg(::errorText(e));
            _errorLabel->setText(_error);
            _setView(View::Error);
            emit loaded();
            co_return;
        }
        // The entries are stored before the cards are built, because isOnAnotherFeature reads
        // _entries.
        _entries = std::move(entries);
        for (int i = 0; i < _entries.size(); ++i)
            _cards->addWidget(_buildPhotoCard(_entries.at(i), isOnAnotherFeature(i)));
        // The trailing stretch keeps the cards packed at the top of the scroll area.
        _cards->addStretch(1);
        // A group without members shows the empty page rather than a blank list.
        _setView(_entries.isEmpty() ? View::Empty : View::List);
        emit loaded();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Duplicate details failed:" << ::errorText(e);
    } catch (...) {
        qCWarning(lcApp) << "Duplicate details failed";
    }
}

// Builds one icon, caption and value row. The value is plain text, so markup in a caption or
// description shows literally, and it can be selected with the mouse. Its accessible name joins
// label and value.
QWidget *DuplicateDetailsDialog::_buildDetailRow(const QString &label, const QString &value, const QString &icon)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *iconLabel = new QLabel;
    iconLabel->setPixmap(Icons::pixmap(icon, AppTheme::detailIcon(), 18, devicePixelRatioF()));
    layout->addWidget(iconLabel, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto *caption = new QLabel(label);
    caption->setProperty("role", "fieldCaption");
    texts->addWidget(caption);
    auto *text = new QLabel(value);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAccessibleName(label + QStringLiteral(": ") + value);
    texts->addWidget(text);
    layout->addLayout(texts, 1);
    return row;
}

// Builds one card: the image on the left and the detail rows on the right. The card's accessible
// name is the caption, or "Photo <id>" when the caption is absent or empty, with ", on another
// feature" added when marked.
QWidget *DuplicateDetailsDialog::_buildPhotoCard(const PhotoWithDetails &entry, bool onAnotherFeature)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("photoCard"));
    const PhotoEntity &photo = entry.photo;
    const QString name =
        photo.caption && !photo.caption->isEmpty() ? *photo.caption : tr("Photo %1").arg(photo.attachmentId);
    card->setAccessibleName(onAnotherFeature ? name + tr(", on another feature") : name);
    auto *layout = new QHBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(18);
    // An empty or missing path makes the image show "Photo not found".
    layout->addWidget(new CardImage(_thumbnails, entry.path), 0, Qt::AlignTop);

    auto *details = new QVBoxLayout;
    details->setSpacing(12);
    if (onAnotherFeature) {
        auto *mark = new QLabel(tr("On another feature"));
        mark->setObjectName(QStringLiteral("otherFeatureMark"));
        mark->setToolTip(tr("This duplicate belongs to a different feature than the photo you opened"));
        mark->setStyleSheet(QStringLiteral("background: %1; color: %2; font-weight: 600; font-size: 12px;"
                                           "border-radius: 10px; padding: 3px 10px;")
                                .arg(kOtherFeature.name(), AppTheme::onFilled().name()));
        details->addWidget(mark, 0, Qt::AlignLeft);
    }
    // These rows follow the order that detailLines returns.
    details->addWidget(_buildDetailRow(tr("Feature"), featureText(entry.feature), QStringLiteral("location_on")));
    details->addWidget(_buildDetailRow(tr("Field"), fieldText(entry.photoFields), QStringLiteral("link")));
    details->addWidget(
        _buildDetailRow(tr("Caption"), photo.caption.value_or(QStringLiteral("(none)")), QStringLiteral("title")));
    details->addWidget(_buildDetailRow(tr("Description"), photo.description.value_or(QStringLiteral("(none)")),
                                       QStringLiteral("description")));
    details->addWidget(
        _buildDetailRow(tr("Attachment ID"), QString::number(photo.attachmentId), QStringLiteral("tag")));
    details->addStretch(1);
    layout->addLayout(details, 1);
    return card;
}
