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

    // Darker or tinted variants of the colours above for text, so that every
    // text meets 4.5 : 1 against its ground. The brand colours stay as they
    // are for fills and icons.
    static QColor brandText() { return QColor(0x05, 0x6B, 0xA8); }
    static QColor windowGround() { return QColor(0xF6, 0xF8, 0xFA); }
    static QColor placeholderText() { return QColor(0x6A, 0x74, 0x7D); }
    static QColor disabledText() { return QColor(0x6A, 0x74, 0x7D); }
    static QColor disabledGround() { return QColor(0xFA, 0xFB, 0xFC); }
    static QColor filledDisabled() { return QColor(0x3F, 0x7A, 0xA3); }
    static QColor keyBanner() { return QColor(0xFF, 0x98, 0x00); }
    static QColor keyBannerText() { return QColor(0x3D, 0x22, 0x00); }
    static QColor warningBoxGround() { return QColor(0xFF, 0xF3, 0xE0); }
    static QColor warningText() { return QColor(0x8A, 0x4B, 0x00); }
    static QColor warningNotice() { return QColor(0xB3, 0x4F, 0x00); }
    static QColor errorBoxGround() { return QColor(0xFD, 0xEC, 0xEA); }
    static QColor errorBoxText() { return QColor(0xB7, 0x1C, 0x1C); }
    static QColor successBoxGround() { return QColor(0xE8, 0xF5, 0xE9); }
    static QColor successBoxText() { return QColor(0x1B, 0x5E, 0x20); }
    static QColor plainNotice() { return QColor(0x32, 0x32, 0x32); }
    static QColor selectionGround() { return QColor(0xEF, 0xF7, 0xFD); }
    // The small tinted label that names a question's answer type.
    static QColor chipGround() { return QColor(0xE1, 0xF2, 0xFC); }
    static QColor chipText() { return QColor(0x04, 0x5C, 0x8F); }
    // Text and icons on a filled (brand, danger) ground, on badges and on notices.
    static QColor onFilled() { return QColor(Qt::white); }
    // The ground of cards, tables and lists that sit on the window ground.
    static QColor surface() { return QColor(Qt::white); }
    // A light ground over a photo, for controls drawn on it.
    static QColor overlayGround() { return QColor(255, 255, 255, 220); }
    // Lines between rows and sections, and the frame of a table.
    static QColor divider() { return QColor(0xE1, 0xE6, 0xEA); }
    static QColor gridLine() { return QColor(0xE8, 0xEC, 0xEF); }
    static QColor headerGround() { return QColor(0xF3, 0xF6, 0xF8); }
    static QColor splitterHandle() { return QColor(0xDC, 0xE1, 0xE5); }
    // The row the keyboard is on, in lists without a selection.
    static QColor currentRowGround() { return QColor(0xEA, 0xF5, 0xFD); }
    // Icons beside texts that describe, not act.
    static QColor detailIcon() { return QColor(0x8A, 0x95, 0x9E); }
    static QColor disabledIcon() { return QColor(0xA3, 0xAD, 0xB5); }
    // Stand-in icons where a photo or its data is missing, and their ground.
    static QColor placeholderIcon() { return QColor(0x9A, 0xA3, 0xAA); }
    static QColor faintIcon() { return QColor(0xC5, 0xCD, 0xD3); }
    static QColor imageGround() { return QColor(0xEE, 0xF1, 0xF4); }
    // Marks a duplicate on another feature: deep pink stands apart from the
    // orange duplicate badges.
    static QColor otherFeatureMark() { return QColor(0xAD, 0x14, 0x57); }
    // Black at the given opacity (0..255): shadows and hover tints.
    static QColor shade(int alpha) { return QColor(0, 0, 0, alpha); }
    // The duplicate badge of feature rows and photo cards: orange at 90 %.
    static QColor duplicateBadge() { return QColor(0xFF, 0x98, 0x00, 230); }

    // WCAG 2 contrast ratio of two opaque colours (1 to 21).
    static double contrastRatio(const QColor &a, const QColor &b);

    static QPalette palette();
    static QString styleSheet();
    // Fusion style, palette and style sheet for the whole application.
    static void apply(QApplication &app);

    // Sets a property the style sheet selects on and re-applies the style.
    static void setStyleProperty(QWidget *widget, const char *name, const QVariant &value);
};
