/*
 * A stack of screens shown through a QStackedWidget, each paired with a OneShot that push returns.
 * That OneShot is set when the screen leaves: with the pop result, or an empty QVariant when the
 * screen is replaced or destroyed. Every change shows the new top, gives it focus and emits
 * topChanged. A removed screen is disconnected before it is deleted later, so its destruction does
 * not reach _onScreenDestroyed again.
 */
#include "ui/navigator.h"

Navigator::Navigator(QWidget *parent)
    : QStackedWidget(parent)
{
    setObjectName(QStringLiteral("navigator"));
}

Navigator::~Navigator()
{
    // Screens die with the navigator; their awaiting callers are screens
    // too and are gone as well, so nothing is resumed.
    for (const Entry &entry : std::as_const(_entries)) {
        if (entry.screen)
            disconnect(entry.screen, nullptr, this, nullptr);
    }
}

OneShot<QVariant> Navigator::push(QWidget *screen)
{
    Entry entry{screen, {}};
    _entries.append(entry);
    _adopt(screen);
    _showTop();
    return entry.result;
}

void Navigator::pop(const QVariant &result)
{
    // The bottom screen is never popped, so there is always a screen to show.
    if (_entries.size() <= 1)
        return;
    Entry entry = _entries.takeLast();
    // The new top is shown before the old entry's result is set, and the old screen is hidden and
    // deleted only after that.
    _showTop();
    _discard(entry, result);
}

bool Navigator::pop(QWidget *screen, const QVariant &result)
{
    // Only the screen on top can be popped this way; a request for any other screen is refused.
    if (_entries.size() <= 1 || top() != screen)
        return false;
    pop(result);
    return true;
}

void Navigator::replace(QWidget *screen)
{
    if (_entries.isEmpty()) {
        push(screen);
        return;
    }
    Entry old = _entries.takeLast();
    _entries.append(Entry{screen, {}});
    _adopt(screen);
    _showTop();
    _discard(old, QVariant());
}

QWidget *Navigator::top() const
{
    return _entries.isEmpty() ? nullptr : _entries.last().screen.data();
}

bool Navigator::contains(const QWidget *screen) const
{
    if (!screen)
        return false;
    for (const Entry &entry : _entries) {
        if (entry.screen == screen)
            return true;
    }
    return false;
}

void Navigator::_adopt(QWidget *screen)
{
    addWidget(screen);
    connect(screen, &QObject::destroyed, this, &Navigator::_onScreenDestroyed);
}

void Navigator::_discard(Entry entry, const QVariant &result)
{
    if (entry.screen) {
        disconnect(entry.screen, nullptr, this, nullptr);
        removeWidget(entry.screen);
        entry.screen->hide();
        entry.screen->deleteLater();
    }
    entry.result.set(result);
}

void Navigator::_onScreenDestroyed(QObject *screen)
{
    // A screen destroyed elsewhere, at any depth, leaves the stack, and its awaiting caller gets
    // an empty result.
    for (qsizetype i = 0; i < _entries.size(); ++i) {
        // The QPointer is already null here; compare by address.
        if (_entries.at(i).screen.isNull() || static_cast<QObject *>(_entries.at(i).screen.data()) == screen) {
            const Entry entry = _entries.takeAt(i);
            entry.result.set(QVariant());
            _showTop();
            return;
        }
    }
}

void Navigator::_showTop()
{
    QWidget *screen = top();
    if (!screen)
        return;
    setCurrentWidget(screen);
    // A control the screen already chose (its first field) keeps focus;
    // otherwise the screen (or its focus proxy) takes it.
    QWidget *chosen = screen->focusWidget();
    (chosen && screen->isAncestorOf(chosen) && chosen->isVisibleTo(screen) ? chosen : screen)->setFocus();
    emit topChanged(screen);
}
