/*
 * Shows a photo's raw EXIF data as a list of name and value rows, or a centred message when there
 * is no data to show. The constructor chooses between _buildMessage and _buildRows. _buildRows
 * sorts the JSON members, puts them in a RowModel and shows them in a RowList drawn by a
 * RowDelegate, inside a scroll area. The delegate wraps the text, caches row heights per width and
 * treats each row's copy icon as a button. The list grows to the height of all its rows and is
 * refitted on resize, show and font change. Copying goes through copyValue, whether started by a
 * click or by the keyboard shortcut.
 */
#include "widgets/exif_display_widget.h"

#include "entities/photo_entity.h"
#include "theme/app_theme.h"
#include "ui/icons.h"
#include "ui/shortcuts.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// Custom role for a row's value text; Qt::DisplayRole holds the name.
constexpr int kValueRole = Qt::UserRole + 1;

// The same split as the rows of the info tab: two fifths for the name,
// three for the value and its button, 12 px apart.
constexpr int kRowPadding = 10;
constexpr int kColumnSpacing = 12;
constexpr int kNameFontPixels = 13;
constexpr int kValueFontPixels = 13;
constexpr int kButtonSize = 24;
constexpr int kIconSize = 16;
constexpr int kButtonGap = 4;
// Row heights for this many widths are kept; a resize asks for two or three.
constexpr int kCachedWidths = 4;

QColor dividerColor()
{
    return AppTheme::divider();
}

QColor currentRowColor()
{
    return AppTheme::currentRowGround();
}

// The application sheet sets every widget's font size, so the sizes of this
// tab's texts have to come from a sheet as well.
QString localStyleSheet()
{
    // %1 takes the muted text colour and %2 the surface colour for the list's background.
    return QStringLiteral(R"(
QLabel[role="emptyTitle"] { color: %1; font-size: 18px; }
QLabel[role="emptyDetail"] { color: %1; font-size: 14px; }
QListView#exifRows { border: none; background: %2; }
)")
        .arg(AppTheme::mutedText().name(), AppTheme::surface().name());
}

QLabel *textLabel(const QString &text, const char *role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps EXIF content or a title from being read as rich-text markup.
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", role);
    label->setAccessibleName(text);
    return label;
}

QString valueText(const nlohmann::ordered_json &value)
{
    // Strings are shown without JSON quotes. Numbers, arrays and objects are shown as their JSON
    // text.
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// Members sorted by name on UTF-16 code units, so that the order is the same
// on every computer whatever its language.
QList<std::pair<QString, QString>> sortedMembers(const nlohmann::ordered_json &exif)
{
    QList<std::pair<QString, QString>> members;
    members.reserve(static_cast<qsizetype>(exif.size()));
    for (auto it = exif.begin(); it != exif.end(); ++it)
        members.append({QString::fromStdString(it.key()), valueText(it.value())});
    // The comparison works on raw code units, so every uppercase ASCII letter sorts before any
    // lowercase one: "B" comes before "a". The sort is stable, so members with equal names keep
    // their original order.
    std::stable_sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
        return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0;
    });
    return members;
}

// Text as it is drawn: a line break in a value starts a new line.
QString drawnText(QString text)
{
    // "\r\n" is replaced first. Replacing "\n" alone would leave a stray "\r" in front of each
    // break.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Breaks between words where it can and inside a word too long for a line,
// so that a long value without spaces is never cut off. Returns the height.
int layOut(QTextLayout &layout, int width)
{
    QTextOption option;
    // Wrapping prefers word boundaries and falls back to breaking anywhere inside a word.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Each line is at least 1 px wide, so a zero or negative width still lays out the text.
        // Each line starts at the sum of the heights of the lines above it.
        line.setLineWidth(std::max(width, 1));
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    // Line heights can be fractional, so the total is rounded up to keep the last line from being
    // clipped.
    return qCeil(height);
}

struct RowParts
{
    QRect name;
    QRect value;
    QRect button;
};

RowParts rowParts(const QRect &row, int lineHeight)
{
    // Padding is taken only from the top and bottom; the columns use the full width.
    const QRect inner = row.adjusted(0, kRowPadding, 0, -kRowPadding);
    RowParts parts;
    // Worked example for a row 400 px wide: name width = (400 − 12) × 2 / 5 = 155, the value
    // starts at 155 + 12 = 167, the button at 400 − 24 = 376, and the value width is 376 − 4 − 167
    // = 205.
    const int nameWidth = std::max((inner.width() - kColumnSpacing) * 2 / 5, 1);
    parts.name = QRect(inner.left(), inner.top(), nameWidth, inner.height());
    // Centred on the value's first line.
    parts.button =
        QRect(inner.right() + 1 - kButtonSize, inner.top() + (lineHeight - kButtonSize) / 2, kButtonSize, kButtonSize);
    const int valueLeft = parts.name.right() + 1 + kColumnSpacing;
    parts.value =
        QRect(valueLeft, inner.top(), std::max(parts.button.left() - kButtonGap - valueLeft, 1), inner.height());
    return parts;
}

class RowModel : public QAbstractListModel
{
public:
    RowModel(QList<std::pair<QString, QString>> rows, QObject *parent)
        : QAbstractListModel(parent)
        , _rows(std::move(rows))
    {
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat list: items have no children.
        return parent.isValid() ? 0 : static_cast<int>(_rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= _rows.size())
            return {};
        const auto &[name, value] = _rows[index.row()];
        switch (role) {
        case Qt::DisplayRole:
            return name;
        case kValueRole:
            return value;
        case Qt::AccessibleTextRole:
            // A screen reader hears "name: value", or only the name when the value is empty.
            return value.isEmpty() ? name : name + QStringLiteral(": ") + value;
        case Qt::AccessibleDescriptionRole:
            return ExifDisplayWidget::tr("Copy to clipboard: Ctrl+C");
        default:
            return {};
        }
    }

private:
    QList<std::pair<QString, QString>> _rows;
};

// Draws a row: name, wrapped value, copy icon and the divider below every
// row but the last; the icon works as the row's copy button.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(QAbstractItemView *view, std::function<void(int)> copy)
        : QStyledItemDelegate(view)
        , _view(view)
        , _copy(std::move(copy))
        , _icon(Icons::icon(QStringLiteral("content_copy"), AppTheme::mutedText()))
        , _hoverIcon(Icons::icon(QStringLiteral("content_copy"), AppTheme::brandBlue()))
    {
    }

    void invalidate()
    {
        // Resetting the flag makes _updateFonts rebuild the fonts and drop both size caches even
        // when the view's font looks unchanged.
        _fontsReady = false;
        _updateFonts();
    }

    int contentHeight(int width) const
    {
        _updateFonts();
        int total = 0;
        // Summing every row's height measures any row not yet cached at this width.
        for (int row = 0; row < _view->model()->rowCount(); ++row)
            total += rowHeight(row, width);
        return total;
    }

    QRect buttonRect(const QRect &row) const
    {
        _updateFonts();
        return rowParts(row, _lineHeight).button;
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        _updateFonts();
        painter->save();
        const QRect row = option.rect;
        // Selection is off, so only the focused row gets a background.
        if (option.state & QStyle::State_HasFocus)
            painter->fillRect(row, currentRowColor());
        const RowParts parts = rowParts(row, _lineHeight);
        _drawText(painter, parts.name, index.data().toString(), _nameFont, AppTheme::mutedText());
        _drawText(painter, parts.value, index.data(kValueRole).toString(), _valueFont, AppTheme::textColor());
        // The hover colour is shown whenever the pointer is anywhere over the row, not only over
        // the icon.
        const QIcon &icon = (option.state & QStyle::State_MouseOver) ? _hoverIcon : _icon;
        const int inset = (kButtonSize - kIconSize) / 2;
        icon.paint(painter, parts.button.adjusted(inset, inset, -inset, -inset));
        // The divider is drawn on the row's own bottom pixel, which is part of the padding, and is
        // left off the last row.
        if (index.row() + 1 < index.model()->rowCount())
            painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), dividerColor());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // The height is measured at the viewport width, the same width _fitRows passes to
        // contentHeight, so both read the same cache entry.
        const int width = _view->viewport()->width();
        return QSize(width, rowHeight(index.row(), width));
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // Only a left-button release inside the icon copies. Every other event goes on to the
        // view.
        if (mouse->button() != Qt::LeftButton || !buttonRect(option.rect).contains(mouse->position().toPoint()))
            return false;
        _copy(index.row());
        return true;
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        const QRect button = buttonRect(option.rect);
        if (event->type() == QEvent::ToolTip && button.contains(event->pos())) {
            // Passing the button rect hides the tooltip once the pointer leaves the icon.
            QToolTip::showText(event->globalPos(), ExifDisplayWidget::tr("Copy to clipboard"), view->viewport(),
                               button);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

    int rowHeight(int row, int width) const
    {
        _updateFonts();
        // A reference into the cache: writing the height below stores it for the next call.
        int &height = _heightsFor(width)[row];
        if (height < 0) {
            // Only the column widths matter here, so the row is given zero height.
            const RowParts parts = rowParts(QRect(0, 0, width, 0), _lineHeight);
            const QModelIndex index = _view->model()->index(row, 0);
            Advances &advances = _advances[row];
            const int name = _textHeight(index.data().toString(), _nameFont, parts.name.width(), advances.name);
            const int value =
                _textHeight(index.data(kValueRole).toString(), _valueFont, parts.value.width(), advances.value);
            // A one-line name and value with a 17 px line height give max(17, 17, 17) + 2 × 10 =
            // 37 px.
            height = std::max({name, value, _lineHeight}) + 2 * kRowPadding;
        }
        return height;
    }

private:
    struct Advances
    {
        // Single-line widths of the texts, kept per row and shared by every width.
        int name = -1; // -1 until measured
        int value = -1;
    };

    // Most texts fit on one line: their width, measured once, answers every
    // later width without laying them out again.
    int _textHeight(const QString &text, const QFont &font, int width, int &advance) const
    {
        const QFontMetrics metrics(font);
        if (advance < 0) {
            // A text with a line break gets the largest int as its width, so it is never treated
            // as one line and is always laid out.
            const bool breaks = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
            advance = breaks ? std::numeric_limits<int>::max() : metrics.horizontalAdvance(text);
        }
        // A text that fits is one line tall, whatever the width.
        if (advance <= width)
            return metrics.height();
        QTextLayout layout(drawnText(text), font);
        return layOut(layout, width);
    }

    QList<int> &_heightsFor(int width) const
    {
        auto found = _heights.find(width);
        if (found != _heights.end())
            return *found;
        // Clearing the whole cache keeps at most kCachedWidths entries.
        if (_heights.size() >= kCachedWidths)
            _heights.clear();
        return *_heights.insert(width, QList<int>(_view->model()->rowCount(), -1));
    }

    // The view's font is final only once the style sheet has been applied,
    // so the fonts follow it rather than being fixed at construction.
    void _updateFonts() const
    {
        // Nothing is rebuilt unless the view's font has changed since the last call.
        if (_fontsReady && _fontsFor == _view->font())
            return;
        _fontsReady = true;
        _fontsFor = _view->font();
        _nameFont = _fontsFor;
        _nameFont.setPixelSize(kNameFontPixels);
        _nameFont.setWeight(QFont::Medium);
        _valueFont = _fontsFor;
        _valueFont.setPixelSize(kValueFontPixels);
        _lineHeight = QFontMetrics(_valueFont).height();
        // Heights and widths both depend on the fonts, so both caches are emptied. _advances is
        // resized to one entry per model row.
        _heights.clear();
        _advances = QList<Advances>(_view->model()->rowCount());
    }

    void _drawText(QPainter *painter, const QRect &rect, const QString &text, const QFont &font,
                   const QColor &color) const
    {
        // Each paint lays the text out again at the column width; only the heights are cached.
        QTextLayout layout(drawnText(text), font);
        layOut(layout, rect.width());
        painter->setPen(color);
        layout.draw(painter, rect.topLeft());
    }

    QAbstractItemView *_view;
    std::function<void(int)> _copy;
    QIcon _icon;
    QIcon _hoverIcon;
    mutable bool _fontsReady = false;
    mutable QFont _fontsFor;
    mutable QFont _nameFont;
    mutable QFont _valueFont;
    mutable int _lineHeight = 0;
    mutable QHash<int, QList<int>> _heights; // by width, -1 until measured
    mutable QList<Advances> _advances;
};

// A list as tall as its rows, so that it scrolls with the heading in the
// tab's column instead of on its own. Rows are measured only while the list
// is shown: before that its width is a placeholder, and measuring hundreds
// of rows at a placeholder width is wasted work.
class RowList : public QListView
{
public:
    RowList(std::function<void(int)> copy, QWidget *parent)
        : QListView(parent)
        , _copy(std::move(copy))
    {
        setObjectName(QStringLiteral("exifRows"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(false);
        setMouseTracking(true);
        viewport()->setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // The list starts with zero height; _fitRows sets its real height once it is shown.
        setFixedHeight(0);
    }

    RowDelegate *rowDelegate() const { return _delegate; }

    void doItemsLayout() override
    {
        // Style and font changes while hidden ask for a layout too.
        if (!isVisible()) {
            // While hidden, the layout is only noted as pending and is carried out in showEvent.
            _fitPending = true;
            return;
        }
        QListView::doItemsLayout();
    }
    void setRowDelegate(RowDelegate *delegate)
    {
        _delegate = delegate;
        setItemDelegate(delegate);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QListView::resizeEvent(event);
        // Rows are as tall as their wrapped text: a new width moves them.
        if (event->size().width() != event->oldSize().width())
            _fitRows();
    }

    void showEvent(QShowEvent *event) override
    {
        QListView::showEvent(event);
        if (_fitPending)
            _fitRows();
    }

    void changeEvent(QEvent *event) override
    {
        QListView::changeEvent(event);
        if (event->type() == QEvent::FontChange && _delegate) {
            // Row heights depend on the font, so the caches are cleared before the refit.
            _delegate->invalidate();
            _fitRows();
        }
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // The copy shortcut acts on the current row. Every other key goes to the list as usual.
        if (Shortcuts::matches(Shortcuts::Command::CopyExifValue, event) && currentIndex().isValid()) {
            _copy(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        // The pointing-hand cursor shows only over a copy icon.
        if (index.isValid() && _delegate && _delegate->buttonRect(visualRect(index)).contains(pos))
            viewport()->setCursor(Qt::PointingHandCursor);
        else
            viewport()->unsetCursor();
        QListView::mouseMoveEvent(event);
    }

private:
    void _fitRows()
    {
        // If the list is hidden or has no delegate, the refit stays pending until showEvent.
        _fitPending = !isVisible() || !_delegate;
        if (_fitPending)
            return;
        // The base layout is called directly because the override above defers only while the list
        // is hidden.
        QListView::doItemsLayout();
        // The list is exactly as tall as its rows at the current viewport width, so the scroll
        // area scrolls it along with the heading.
        setFixedHeight(_delegate->contentHeight(viewport()->width()) + 2 * frameWidth());
    }

    std::function<void(int)> _copy;
    RowDelegate *_delegate = nullptr;
    bool _fitPending = true;
};

} // namespace

ExifDisplayWidget::ExifDisplayWidget(const PhotoEntity &photo, bool fileMissing, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("exifDisplayWidget"));
    setStyleSheet(localStyleSheet());
    // A missing file matters only when the entity has no EXIF data; stored data is still shown for
    // a missing file.
    if (!photo.hasExifData() && fileMissing) {
        _buildMessage(tr("Photo file not found"),
                      tr("The photo's file is missing from the photo folder, so its EXIF data cannot be read"));
        return;
    }
    if (!photo.hasExifData()) {
        _buildMessage(tr("No EXIF data available"), tr("This photo does not contain EXIF metadata"));
        return;
    }
    const std::optional<nlohmann::ordered_json> exif = photo.getExifMap();
    // Data that is present but fails to parse gives a title with no detail, and so no icon.
    if (!exif) {
        _buildMessage(tr("Error parsing EXIF data"), QString());
        return;
    }
    _buildRows(sortedMembers(*exif));
}

QList<std::pair<QString, QString>> ExifDisplayWidget::rows() const
{
    QList<std::pair<QString, QString>> result;
    // When a message is shown there is no list, and the result is empty.
    if (!_rowList)
        return result;
    const QAbstractItemModel *model = _rowList->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        result.append({index.data().toString(), index.data(kValueRole).toString()});
    }
    return result;
}

void ExifDisplayWidget::copyValue(int row) const
{
    if (!_rowList || row < 0 || row >= _rowList->model()->rowCount())
        return;
    // The value text is copied, not the name.
    QGuiApplication::clipboard()->setText(_rowList->model()->index(row, 0).data(kValueRole).toString());
}

QRect ExifDisplayWidget::copyButtonRect(int row) const
{
    if (!_rowList || row < 0 || row >= _rowList->model()->rowCount())
        return {};
    // _buildRows sets _rowList to a RowList, and this cast relies on that.
    const auto *list = static_cast<const RowList *>(_rowList);
    return list->rowDelegate()->buttonRect(list->visualRect(list->model()->index(row, 0)));
}

void ExifDisplayWidget::_buildMessage(const QString &title, const QString &detail)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addStretch(1);
    // Without a detail the text reports a fault rather than an absence, and
    // stands alone.
    if (!detail.isEmpty()) {
        auto *icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("emptyIcon"));
        icon->setPixmap(Icons::pixmap(QStringLiteral("info"), AppTheme::mutedText(), 48, devicePixelRatioF()));
        icon->setAccessibleName(tr("Information"));
        layout->addWidget(icon, 0, Qt::AlignHCenter);
    }
    auto *titleLabel = textLabel(title, "emptyTitle", this);
    titleLabel->setObjectName(QStringLiteral("emptyTitle"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    if (!detail.isEmpty()) {
        auto *detailLabel = textLabel(detail, "emptyDetail", this);
        detailLabel->setObjectName(QStringLiteral("emptyDetail"));
        detailLabel->setAlignment(Qt::AlignCenter);
        detailLabel->setWordWrap(true);
        layout->addWidget(detailLabel);
    }
    layout->addStretch(1);
}

void ExifDisplayWidget::_buildRows(QList<std::pair<QString, QString>> members)
{
    auto *canvas = new QWidget;
    auto *column = new QVBoxLayout(canvas);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    column->addWidget(textLabel(tr("Raw EXIF Data"), "heading", canvas));

    auto *card = new QFrame(canvas);
    card->setProperty("card", true);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 4, 16, 4);
    column->addWidget(card);
    // The stretch holds the card at the top of the column when its rows are shorter than the
    // scroll area.
    column->addStretch(1);

    // The delegate's click and the list's shortcut share this copy path.
    const auto copy = [this](int row) { copyValue(row); };
    auto *list = new RowList(copy, card);
    list->setAccessibleName(tr("Raw EXIF Data"));
    // The model is a child of the list and goes with it.
    list->setModel(new RowModel(std::move(members), list));
    list->setRowDelegate(new RowDelegate(list, copy));
    cardLayout->addWidget(list);
    _rowList = list;

    auto *scroll = new QScrollArea(this);
    // The canvas takes the scroll area's width, so the list wraps its rows to that width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(canvas);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The list never scrolls itself; the column has to bring the current
    // row into view.
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [scroll, list](const QModelIndex &current) {
                if (!current.isValid())
                    return;
                const QRect rect = list->visualRect(current);
                const QPoint centre = list->viewport()->mapTo(scroll->widget(), rect.center());
                // Asking for the row's centre with a vertical margin of half its height plus the
                // padding brings the whole row, and its padding, into view.
                scroll->ensureVisible(centre.x(), centre.y(), 0, rect.height() / 2 + kRowPadding);
            });
}
