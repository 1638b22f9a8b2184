/*
 * A pop-up menu whose entries carry an icon, a value stored as both data and object name, and a
 * "danger" flag. initStyleOption reads the flag for each entry and sets every text role to the
 * error or normal text colour, so a highlighted entry keeps its colour too.
 */
#include "ui/menu.h"

#include "theme/app_theme.h"
#include "ui/icons.h"

#include <QStyleOptionMenuItem>

Menu::Menu(QWidget *parent)
    : QMenu(parent)
{
}

QAction *Menu::addEntry(const QString &iconName, const QString &text, const QString &value, bool danger)
{
    QAction *action = addAction(Icons::icon(iconName, danger ? AppTheme::errorColor() : AppTheme::mutedText()), text);
    action->setData(value);
    action->setObjectName(value);
    action->setProperty("danger", danger);
    return action;
}

void Menu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    const QColor color = action->property("danger").toBool() ? AppTheme::errorColor() : AppTheme::textColor();
    for (QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
        option->palette.setColor(role, color);
}
