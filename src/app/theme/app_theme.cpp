#include "theme/app_theme.h"

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QVariant>
#include <QWidget>

QPalette AppTheme::palette()
{
    QPalette p;
    const QColor white(Qt::white);
    p.setColor(QPalette::Window, QColor(0xF6, 0xF8, 0xFA));
    p.setColor(QPalette::WindowText, textColor());
    p.setColor(QPalette::Base, white);
    p.setColor(QPalette::AlternateBase, QColor(0xF3, 0xF6, 0xF8));
    p.setColor(QPalette::Text, textColor());
    p.setColor(QPalette::PlaceholderText, QColor(0x8A, 0x95, 0x9E));
    p.setColor(QPalette::Button, white);
    p.setColor(QPalette::ButtonText, textColor());
    p.setColor(QPalette::BrightText, white);
    p.setColor(QPalette::Highlight, brandBlue());
    p.setColor(QPalette::HighlightedText, white);
    p.setColor(QPalette::Link, brandBlue());
    p.setColor(QPalette::LinkVisited, brandBlue().darker(120));
    p.setColor(QPalette::ToolTipBase, titleBar());
    p.setColor(QPalette::ToolTipText, white);
    p.setColor(QPalette::Light, white);
    p.setColor(QPalette::Midlight, QColor(0xE3, 0xE7, 0xEA));
    p.setColor(QPalette::Mid, restingBorder());
    p.setColor(QPalette::Dark, QColor(0x8A, 0x95, 0x9E));
    p.setColor(QPalette::Shadow, QColor(0x45, 0x4B, 0x52));
    const QColor disabledText(0x9A, 0xA3, 0xAA);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF4, 0xF6, 0xF8));
    return p;
}

QString AppTheme::styleSheet()
{
    // The sheet is a resource; the colours it shares with the palette are
    // substituted by name.
    QFile file(QStringLiteral(":/theme/app_theme.qss"));
    QString css = file.open(QIODevice::ReadOnly | QIODevice::Text) ? QString::fromUtf8(file.readAll()) : QString();
    css.replace(QStringLiteral("@titleBar"), titleBar().name());
    css.replace(QStringLiteral("@brand"), brandBlue().name());
    css.replace(QStringLiteral("@secondary"), secondary().name());
    css.replace(QStringLiteral("@resting"), restingBorder().name());
    css.replace(QStringLiteral("@error"), errorColor().name());
    css.replace(QStringLiteral("@text"), textColor().name());
    css.replace(QStringLiteral("@muted"), mutedText().name());
    return css;
}

void AppTheme::apply(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette());
    app.setStyleSheet(styleSheet());
}

void AppTheme::setStyleProperty(QWidget *widget, const char *name, const QVariant &value)
{
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
