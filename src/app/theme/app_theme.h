#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

// The application's look, from the brand colours, on the Fusion style so
// that it is the same on every platform. Holds no state.
class AppTheme
{
public:
    static QColor brandBlue() { return QColor(0x06, 0x93, 0xE3); }
    static QColor secondary() { return QColor(0x8E, 0xD1, 0xFC); }
    static QColor titleBar() { return QColor(0x32, 0x37, 0x3C); }
    static QColor restingBorder() { return QColor(0xAB, 0xB8, 0xC3); }
    static QColor textColor() { return QColor(0x1F, 0x23, 0x28); }
    static QColor mutedText() { return QColor(0x5F, 0x6B, 0x75); }
    static QColor successColor() { return QColor(0x2E, 0x7D, 0x32); }
    static QColor errorColor() { return QColor(0xD3, 0x2F, 0x2F); }
    static QColor warningColor() { return QColor(0xEF, 0x6C, 0x00); }

    static QPalette palette();
    static QString styleSheet();
    // Fusion style, palette and style sheet for the whole application.
    static void apply(QApplication &app);

    // Sets a property the style sheet selects on and re-applies the style.
    static void setStyleProperty(QWidget *widget, const char *name, const QVariant &value);
};
