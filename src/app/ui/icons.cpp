/*
 * Loads the embedded icon font and its name-to-codepoint table once, on first use, and turns names
 * into icons drawn with a glyph of that font. Each icon is a GlyphIconEngine holding one glyph and
 * one colour, painting at the requested size so it stays sharp at any size and pixel ratio. A name
 * missing from the table gives an empty glyph, an empty icon and a warning.
 */
#include "ui/icons.h"

#include "theme/app_theme.h"

#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcIcons, "Icons")

static void initAppResources()
{
    Q_INIT_RESOURCE(icon_font);
    Q_INIT_RESOURCE(app_resources);
}

namespace {

struct IconFont
{
    QString family;
    QHash<QString, char32_t> codepoints;
};

IconFont loadIconFont()
{
    initAppResources();
    IconFont font;
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/icons/MaterialIcons-Regular.ttf"));
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    // If the font does not register, family stays empty and glyphs are drawn in the default font;
    // the codepoint table is still read.
    if (families.isEmpty())
        qCWarning(lcIcons) << "The icon font could not be loaded";
    else
        font.family = families.first();

    QFile table(QStringLiteral(":/icons/codepoints.scss"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCWarning(lcIcons) << "The icon codepoint table could not be read";
        return font;
    }
    // Lines of the form:  "delete_sweep": e16c,
    static const QRegularExpression line(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-fA-F]+))re"));
    const QString text = QString::fromUtf8(table.readAll());
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        bool ok = false;
        // A hex codepoint: "e16c" parses as 0xE16C; an entry that fails to parse is skipped.
        const uint code = match.captured(2).toUInt(&ok, 16);
        if (ok)
            font.codepoints.insert(match.captured(1), static_cast<char32_t>(code));
    }
    return font;
}

// Read once; constant for the rest of the run.
const IconFont &iconFont()
{
    // A function-local static, so loading runs once, on the first call, and is thread-safe.
    static const IconFont font = loadIconFont();
    return font;
}

class GlyphIconEngine : public QIconEngine
{
public:
    GlyphIconEngine(QString glyph, QColor color)
        : _glyph(std::move(glyph))
        , _color(std::move(color))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = _color;
        if (mode == QIcon::Disabled) {
            color = AppTheme::disabledIcon();
            // A very light colour (lightness above 200 of 255) is drawn in the disabled colour at
            // alpha 150 of 255, about 59% opacity.
            if (_color.lightness() > 200)
                color.setAlpha(150);
        }
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        painter->setPen(color);
        // The glyph fills the smaller side of the rect: 24 pixels for a 32×24 rect.
        painter->setFont(Icons::font(std::min(rect.width(), rect.height())));
        painter->drawText(rect, Qt::AlignCenter, _glyph);
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The pixmap holds size × scale device pixels while painting uses logical coordinates, so
        // a 24×24 icon at scale 2 is drawn into 48×48 pixels.
        QPixmap pixmap(size * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine *clone() const override { return new GlyphIconEngine(_glyph, _color); }

private:
    QString _glyph;
    QColor _color;
};

} // namespace

void Icons::initResources()
{
    iconFont();
}

QString Icons::glyph(const QString &name)
{
    const auto &table = iconFont().codepoints;
    const auto it = table.constFind(name);
    if (it == table.cend()) {
        qCWarning(lcIcons) << "Unknown icon" << name;
        return {};
    }
    const char32_t code = *it;
    return QString::fromUcs4(&code, 1);
}

bool Icons::has(const QString &name)
{
    return iconFont().codepoints.contains(name);
}

QFont Icons::font(int pixelSize)
{
    QFont font(iconFont().family);
    font.setPixelSize(std::max(pixelSize, 1));
    // No font merging, so a missing glyph is not filled in from another font.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QIcon Icons::icon(const QString &name, const QColor &color)
{
    const QString text = glyph(name);
    if (text.isEmpty())
        return {};
    return QIcon(new GlyphIconEngine(text, color));
}

QPixmap Icons::pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    return icon(name, color).pixmap(QSize(size, size), devicePixelRatio);
}
