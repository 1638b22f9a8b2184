/*
 * An application-wide event filter that turns Enter on a focused, enabled, visible push button
 * that is not auto-default into an animated click, and consumes the key.
 */
#include "ui/enter_clicks_buttons.h"
#include "ui/shortcuts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

void EnterClicksButtons::install(QApplication &app)
{
    // An existing direct child of this type means install already ran, so only one filter is ever
    // added.
    if (app.findChild<EnterClicksButtons *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    app.installEventFilter(new EnterClicksButtons(&app));
}

bool EnterClicksButtons::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (!Shortcuts::matches(Shortcuts::Command::PressFocusedButton, key))
        return false;
    // Only a plain Enter clicks, the keypad one included; any other modifier leaves the key to
    // other shortcuts.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    auto *button = qobject_cast<QPushButton *>(watched);
    // An auto-default button answers Enter itself.
    if (!button || button->autoDefault() || !button->isEnabled() || !button->isVisible() || !button->hasFocus())
        return false;
    button->animateClick();
    return true;
}
