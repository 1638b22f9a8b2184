#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

// Material icon glyphs by name ("settings", "delete_sweep", ...), from the
// icon font embedded in the resources. An unknown name gives an empty icon
// and a warning, never a crash.
class Icons
{
public:
    // The glyph's character; empty for an unknown name.
    static QString glyph(const QString &name);
    static bool has(const QString &name);
    static QFont font(int pixelSize);
    // An icon that draws the glyph in the colour at any size (greyed when
    // disabled).
    static QIcon icon(const QString &name, const QColor &color);
    static QPixmap pixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 1.0);
    // Makes the embedded resources (icon font, images) available; safe to
    // call many times.
    static void initResources();
};
