#pragma once

#include "ui/one_shot.h"

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

// The stack of full-window screens in the main window. A pushed screen can
// be awaited for the result it is popped with; a screen that goes away
// without a result (replaced, deleted) yields an invalid QVariant.
class Navigator : public QStackedWidget
{
    Q_OBJECT

public:
    explicit Navigator(QWidget *parent = nullptr);
    ~Navigator() override;

    // Takes ownership of the screen and shows it on top.
    OneShot<QVariant> push(QWidget *screen);
    // Removes the top screen with the given result (never the last one).
    void pop(const QVariant &result = {});
    // Pops only when the given screen is the top one; false otherwise.
    bool pop(QWidget *screen, const QVariant &result = {});
    // The new screen takes the place of the top one, which is deleted.
    void replace(QWidget *screen);

    QWidget *top() const;
    int depth() const { return static_cast<int>(_entries.size()); }
    // True while the screen is on the stack (the "still shown" test of a
    // screen that awaited something).
    bool contains(const QWidget *screen) const;

signals:
    void topChanged(QWidget *screen);

private:
    struct Entry
    {
        QPointer<QWidget> screen;
        OneShot<QVariant> result;
    };

    void _adopt(QWidget *screen);
    void _discard(Entry entry, const QVariant &result);
    void _onScreenDestroyed(QObject *screen);
    void _showTop();

    QList<Entry> _entries;
};
