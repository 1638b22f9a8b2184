#include "ui/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

ElidedLabel::ElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , _maxLines(std::max(1, maxLines))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setText(text);
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    // The accessible name carries the whole text, not the elided lines.
    setAccessibleName(text);
    updateGeometry();
    update();
}

QStringList ElidedLabel::_lines(int width) const
{
    QStringList lines;
    // With no width yet or no text there are no lines, though heightForWidth still reserves one
    // line's height.
    if (width <= 0 || _text.isEmpty())
        return lines;
    const QFontMetrics metrics(font());
    // Line breaks in the text count as lines; the layout wraps within them.
    QString flattened = _text;
    flattened.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flattened, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < _maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With _maxLines 2, the second line created takes everything from its start to the end, so
        // text that does not fit ends in "…" instead of being dropped.
        if (lines.size() == _maxLines - 1) {
            // The last line takes the rest of the text and is cut to fit.
            QString rest = flattened.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
            break;
        }
        // The separators are removed and the edges trimmed so that line-break characters and
        // trailing spaces are not drawn.
        lines << flattened.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::shownLines() const
{
    return _lines(contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Prefers a width of 40 average characters, with the height its lines need at that width.
    return {metrics.averageCharWidth() * 40, heightForWidth(metrics.averageCharWidth() * 40)};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for about 8 characters on one line.
    return {metrics.averageCharWidth() * 8, metrics.lineSpacing()};
}

int ElidedLabel::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    const auto lines = static_cast<int>(std::max<qsizetype>(1, _lines(width).size()));
    return lines * metrics.lineSpacing();
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    const QRect area = contentsRect();
    int y = area.top();
    for (const QString &line : _lines(area.width())) {
        painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += metrics.lineSpacing();
    }
}

ElidedLineLabel::ElidedLineLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidedLineLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLineLabel::minimumSizeHint() const
{
    // Room for a few characters and the ellipsis; the rest may shrink away.
    const QFontMetrics metrics = fontMetrics();
    return {std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("abcdef…"))), metrics.height()};
}

void ElidedLineLabel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}
