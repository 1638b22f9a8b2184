/*
 * Builds the application's look from AppTheme's colours. palette() maps the colours to palette
 * roles. styleSheet() loads the resource sheet and swaps its @names for the same colours. apply()
 * installs Fusion, the palette and the sheet on the application, in that order. setStyleProperty()
 * lets a widget change a property the sheet selects on and be restyled, and contrastRatio()
 * measures two colours against each other.
 */
#include "theme/app_theme.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

#include <cmath>

QPalette AppTheme::palette()
{
    // Roles set without a group apply to every colour group. The four Disabled roles set after
    // them then override only the disabled group.
    QPalette p;
    const QColor white(AppTheme::onFilled());
    p.setColor(QPalette::Window, windowGround());
    p.setColor(QPalette::WindowText, textColor());
    p.setColor(QPalette::Base, white);
    p.setColor(QPalette::AlternateBase, QColor(0xF3, 0xF6, 0xF8));
    p.setColor(QPalette::Text, textColor());
    p.setColor(QPalette::PlaceholderText, placeholderText());
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::ButtonText, textColor());
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Highlight, brandBlue());
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, brandText());
    p.setColor(QPalette::LinkVisited, brandText().darker(120));
    p.setColor(QPalette::ToolTipBase, titleBar());
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Light, white);
    p.setColor(QPalette::Midlight, QColor(0xE3, 0xE7, 0xEA));
    p.setColor(QPalette::Mid, restingBorder());
    p.setColor(QPalette::Dark, QColor(0x8A, 0x95, 0x9E));
    p.setColor(QPalette::Shadow, QColor(0x45, 0x4B, 0x52));
    const QColor disabledText = AppTheme::disabledText();
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, disabledGround());
    return p;
}

QString AppTheme::styleSheet()
{
    // The sheet is a resource; the colours it shares with the palette are
    // substituted by name.
    QFile file(QStringLiteral(":/theme/app_theme.qss"));
    // If the sheet cannot be opened the string is empty, so every replace below does nothing and
    // apply() installs a sheet with no rules.
    QString css = file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll()) : QString();
    css.replace(QStringLiteral("@titleBar"), titleBar().name());
    // Longer names first: "@brandText" must not become "@brand" + "Text".
    css.replace(QStringLiteral("@brandText"), brandText().name());
    css.replace(QStringLiteral("@brand"), brandBlue().name());
    css.replace(QStringLiteral("@disabledText"), disabledText().name());
    css.replace(QStringLiteral("@disabledGround"), disabledGround().name());
    css.replace(QStringLiteral("@filledDisabled"), filledDisabled().name());
    css.replace(QStringLiteral("@keyBannerText"), keyBannerText().name());
    css.replace(QStringLiteral("@keyBanner"), keyBanner().name());
    css.replace(QStringLiteral("@warningBoxGround"), warningBoxGround().name());
    css.replace(QStringLiteral("@warningText"), warningText().name());
    css.replace(QStringLiteral("@errorBoxGround"), errorBoxGround().name());
    css.replace(QStringLiteral("@errorBoxText"), errorBoxText().name());
    css.replace(QStringLiteral("@successBoxGround"), successBoxGround().name());
    css.replace(QStringLiteral("@successBoxText"), successBoxText().name());
    css.replace(QStringLiteral("@selection"), selectionGround().name());
    css.replace(QStringLiteral("@chipGround"), chipGround().name());
    css.replace(QStringLiteral("@chipText"), chipText().name());
    css.replace(QStringLiteral("@secondary"), secondary().name());
    css.replace(QStringLiteral("@resting"), restingBorder().name());
    // This must stay after "@errorBoxGround" and "@errorBoxText"; run earlier, it would turn each
    // of them into a colour followed by "BoxGround" or "BoxText".
    css.replace(QStringLiteral("@error"), errorColor().name());
    css.replace(QStringLiteral("@text"), textColor().name());
    css.replace(QStringLiteral("@muted"), mutedText().name());
    return css;
}

void AppTheme::apply(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette());
    // The sheet is set last, so its rules are laid over the Fusion style and the palette just
    // installed.
    app.setStyleSheet(styleSheet());
}

void AppTheme::setStyleProperty(QWidget *widget, const char *name, const QVariant &value)
{
    // Skipping an unchanged value avoids a needless repolish. The widget must not be null.
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    // Qt does not re-evaluate style sheet property selectors when a property changes, so unpolish
    // and polish make the sheet match the new value.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

double AppTheme::contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &color) {
        // This is the sRGB channel linearisation that WCAG 2 relative luminance uses; redF(),
        // greenF() and blueF() give 0..1, and alpha is ignored.
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance always goes on top, so the ratio is at least 1. White (1.0) against
    // black (0.0) gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
