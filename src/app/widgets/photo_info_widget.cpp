/*
 * Builds the Info tab for a single photo record. A record with no upload and no camera fields gets
 * a centred empty state. Any other record gets a scrolling column of up to two sections, each a
 * heading over a card of label/value rows with one-pixel dividers between them. Each piece is
 * tagged by object name or by a "role" property. The local style sheet styles the pieces by role,
 * and walk() reads the same tags back to produce outline() and rows(). Only _buildSections sets
 * _column, so a null _column marks the empty state.
 */
#include "widgets/photo_info_widget.h"

#include "base/app_error.h"
#include "base/date_time_text.h"
#include "entities/photo_entity.h"
#include "theme/app_theme.h"
#include "ui/icons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <functional>

namespace {

// Both labels in a row ignore their size hints (see infoRow), so the row is split only by these
// factors: two fifths for the label, three fifths for the value.
constexpr int kLabelStretch = 2;
constexpr int kValueStretch = 3;

// These are the object names walk() recognises. A heading is found by its "role" property instead,
// and any other widget with a layout is descended into.
const char *const kRowName = "infoRow";
const char *const kDividerName = "infoDivider";
const char *const kWarningName = "cameraWarning";

// The application sheet sets every widget's font size, so the sizes of this
// tab's texts have to come from a sheet as well.
QString localStyleSheet()
{
    return QStringLiteral(R"(
QLabel[role="emptyTitle"] { color: %1; font-size: 18px; }
QLabel[role="emptyDetail"] { color: %1; font-size: 14px; }
QLabel[role="rowLabel"] { color: %1; font-size: 13px; font-weight: 500; }
QLabel[role="rowValue"] { color: %2; font-size: 13px; }
QLabel[role="cameraWarning"] { color: %3; font-size: 12px; font-style: italic; }
QFrame[role="divider"] { background: %4; border: none; }
)")
        .arg(AppTheme::mutedText().name(), AppTheme::textColor().name(), AppTheme::warningColor().name(),
             AppTheme::divider().name());
}

// Plain text format stops markup inside stored values from being rendered. The role property
// selects the matching style sheet rule.
QLabel *textLabel(const QString &text, const char *role, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", role);
    label->setAccessibleName(text);
    return label;
}

// For example, decimalText(12.3, 2, " m") gives "12.30 m", and a value of 0 with 6 decimals gives
// "0.000000".
QString decimalText(double value, int decimals, const QString &unit)
{
    // QString::number always writes a point, whatever the locale.
    return QString::number(value, 'f', decimals) + unit;
}

// A field counts when it is present, even if it holds zero. An all-zero camera position therefore
// still builds the camera card, where _cameraCard flags it with the warning.
bool hasUpload(const PhotoEntity &photo)
{
    return photo.uploadedBy || photo.uploadedDate;
}

bool hasCamera(const PhotoEntity &photo)
{
    return photo.cameraLatitude || photo.cameraLongitude || photo.cameraAltitude || photo.cameraAngle;
}

bool isMissingOrZero(const std::optional<double> &value)
{
    return !value || *value == 0.0;
}

QString degrees()
{
    return QString(QChar(0x00B0));
}

// rowTexts() finds the two labels by the names "rowLabel" and "rowValue", so those names must stay
// as they are. Margins are zero because the card supplies the side padding.
QWidget *infoRow(const QString &label, const QString &value)
{
    auto *row = new QWidget;
    row->setObjectName(QString::fromLatin1(kRowName));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(12);

    auto *name = textLabel(label, "rowLabel", row);
    name->setObjectName(QStringLiteral("rowLabel"));
    name->setWordWrap(true);
    auto *text = textLabel(value, "rowValue", row);
    text->setObjectName(QStringLiteral("rowValue"));
    text->setWordWrap(true);
    for (QLabel *part : {name, text}) {
        // Both selectable, so that the two texts are drawn alike and share a
        // baseline; ignored widths let the stretch factors alone split the row.
        part->setTextInteractionFlags(Qt::TextSelectableByMouse);
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    layout->addWidget(name, kLabelStretch, Qt::AlignTop);
    layout->addWidget(text, kValueStretch, Qt::AlignTop);
    return row;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setObjectName(QString::fromLatin1(kDividerName));
    line->setProperty("role", "divider");
    line->setFixedHeight(1);
    return line;
}

// This expects a row built by infoRow. The lookup assumes both named labels exist.
std::pair<QString, QString> rowTexts(const QWidget *row)
{
    return {row->findChild<QLabel *>(QStringLiteral("rowLabel"))->text(),
            row->findChild<QLabel *>(QStringLiteral("rowValue"))->text()};
}

// Visits the column's pieces top to bottom as they are laid out, each with
// its outline entry.
void walk(const QLayout *layout, const std::function<void(const QString &, QWidget *)> &visit)
{
    // A fixed spacer from addSpacing becomes "gap:N"; for example, kSectionGap gives "gap:24". The
    // trailing stretch expands vertically and is skipped. Section wrappers and cards carry no tag
    // but have layouts, so recursion reaches their headings and rows in layout order.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QSpacerItem *spacer = item->spacerItem()) {
            if (!(spacer->expandingDirections() & Qt::Vertical))
                visit(QStringLiteral("gap:%1").arg(spacer->sizeHint().height()), nullptr);
            continue;
        }
        QWidget *widget = item->widget();
        if (!widget)
            continue;
        const QString name = widget->objectName();
        if (name == QLatin1String(kWarningName))
            visit(QStringLiteral("warning"), widget);
        else if (name == QLatin1String(kDividerName))
            visit(QStringLiteral("divider"), widget);
        else if (name == QLatin1String(kRowName))
            visit(QStringLiteral("row:") + rowTexts(widget).first, widget);
        else if (widget->property("role") == QLatin1String("heading"))
            visit(QStringLiteral("heading:") + qobject_cast<QLabel *>(widget)->text(), widget);
        else if (widget->layout())
            walk(widget->layout(), visit);
    }
}

} // namespace

// The choice between the empty state and the sections is made once, here. Nothing rebuilds the
// widget for another record.
PhotoInfoWidget::PhotoInfoWidget(const PhotoEntity &photo, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("photoInfoWidget"));
    setStyleSheet(localStyleSheet());
    if (hasUpload(photo) || hasCamera(photo))
        _buildSections(photo);
    else
        _buildEmptyState();
}

// The parsed moment is converted to the machine's local zone before formatting, so the same stored
// text can show a different hour on another machine.
QString PhotoInfoWidget::formatDate(const QString &stored)
{
    try {
        return LocalDateTime::parse(stored).dateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    } catch (const AppError &) {
        // Whatever the service stored is still more use to the reader than
        // nothing.
        return stored;
    }
}

void PhotoInfoWidget::_buildEmptyState()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    // The equal stretches above and below centre the icon and the two texts vertically.
    layout->addStretch(1);

    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    icon->setPixmap(Icons::pixmap(QStringLiteral("info"), AppTheme::mutedText(), 48, devicePixelRatioF()));
    icon->setAccessibleName(tr("Information"));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto *title = textLabel(tr("No upload or camera information available"), "emptyTitle", this);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto *detail =
        textLabel(tr("This photo does not contain metadata about when it was uploaded or where it was captured"),
                  "emptyDetail", this);
    detail->setObjectName(QStringLiteral("emptyDetail"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    layout->addWidget(detail);
    layout->addStretch(1);
}

void PhotoInfoWidget::_buildSections(const PhotoEntity &photo)
{
    // The canvas has no parent until scroll->setWidget takes it over at the end of this method.
    auto *canvas = new QWidget;
    _column = new QVBoxLayout(canvas);
    _column->setContentsMargins(16, 16, 16, 16);
    _column->setSpacing(0);

    if (hasUpload(photo))
        _addSection(tr("Upload Information"), _uploadCard(photo));
    // The gap appears only between two sections, never above a single one.
    if (hasUpload(photo) && hasCamera(photo))
        _column->addSpacing(kSectionGap);
    if (hasCamera(photo))
        _addSection(tr("Camera Position"), _cameraCard(photo));
    // This keeps short content at the top of the scroll area. walk() ignores it because it expands
    // vertically.
    _column->addStretch(1);

    auto *scroll = new QScrollArea(this);
    // Because the canvas follows the viewport width and the horizontal bar is off, the
    // word-wrapped labels wrap instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(canvas);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

void PhotoInfoWidget::_addSection(const QString &heading, QFrame *card)
{
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The "heading" role is what walk() uses to emit "heading:<text>". The local sheet has no rule
    // for it.
    layout->addWidget(textLabel(heading, "heading", section));
    layout->addWidget(card);
    _column->addWidget(section);
}

QFrame *PhotoInfoWidget::_uploadCard(const PhotoEntity &photo)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 4, 16, 4);
    layout->setSpacing(0);
    // A divider is added only when the date row follows it, so one present field gives a single
    // row with no line.
    if (photo.uploadedBy) {
        layout->addWidget(infoRow(tr("Uploaded by"), *photo.uploadedBy));
        if (photo.uploadedDate)
            layout->addWidget(divider());
    }
    if (photo.uploadedDate)
        layout->addWidget(infoRow(tr("Uploaded on"), formatDate(*photo.uploadedDate)));
    return card;
}

QFrame *PhotoInfoWidget::_cameraCard(const PhotoEntity &photo)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 4, 16, 4);
    layout->setSpacing(0);

    // A device without a position fix writes zeros rather than nothing;
    // the reader should not take them for a place off the African coast.
    if (isMissingOrZero(photo.cameraLatitude) && isMissingOrZero(photo.cameraLongitude)
        && isMissingOrZero(photo.cameraAltitude) && isMissingOrZero(photo.cameraAngle)) {
        auto *warning = new QWidget;
        warning->setObjectName(QString::fromLatin1(kWarningName));
        auto *line = new QHBoxLayout(warning);
        line->setContentsMargins(0, 10, 0, 4);
        line->setSpacing(6);
        auto *icon = new QLabel(warning);
        icon->setPixmap(Icons::pixmap(QStringLiteral("warning"), AppTheme::warningColor(), 16, devicePixelRatioF()));
        icon->setAccessibleName(tr("Warning"));
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto *text = textLabel(tr("Camera position not available (all values are 0)"), "cameraWarning", warning);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        layout->addWidget(warning);
    }

    // Coordinates get six decimals and altitude and angle get two. Absent values are skipped
    // together with their divider.
    const struct
    {
        QString label;
        std::optional<double> value;
        int decimals;
        QString unit;
        bool divider;
    } rows[] = {
        {tr("Latitude"), photo.cameraLatitude, 6, degrees(), true},
        {tr("Longitude"), photo.cameraLongitude, 6, degrees(), true},
        {tr("Altitude"), photo.cameraAltitude, 2, QStringLiteral(" m"), true},
        {tr("Angle"), photo.cameraAngle, 2, degrees(), false},
    };
    for (const auto &row : rows) {
        if (!row.value)
            continue;
        layout->addWidget(infoRow(row.label, decimalText(*row.value, row.decimals, row.unit)));
        if (row.divider)
            layout->addWidget(divider());
    }
    return card;
}

// This is false in the empty state, because outline() is then empty.
bool PhotoInfoWidget::showsCameraWarning() const
{
    return outline().contains(QStringLiteral("warning"));
}

QList<std::pair<QString, QString>> PhotoInfoWidget::rows() const
{
    QList<std::pair<QString, QString>> result;
    // Without _column, meaning the empty state, the result stays empty.
    if (_column)
        walk(_column, [&](const QString &, QWidget *piece) {
            if (piece && piece->objectName() == QLatin1String(kRowName))
                result.append(rowTexts(piece));
        });
    return result;
}

QStringList PhotoInfoWidget::outline() const
{
    QStringList result;
    if (_column)
        walk(_column, [&](const QString &entry, QWidget *) { result.append(entry); });
    return result;
}
