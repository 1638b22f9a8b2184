#pragma once

#include <QMenuBar>

class Navigator;
class QAction;

// The window's menu bar: File, View, Tools and Help. Its entries do what
// the screens' own buttons do, by way of those buttons, so that a command
// is enabled exactly when its button is: a command of the home screen goes
// back to it first; Detect Duplicates and Export Report work on their own
// screens. The keys shown beside the entries are the screens' own, from the
// shortcut table.
class AppMenuBar : public QMenuBar
{
    Q_OBJECT

public:
    explicit AppMenuBar(Navigator &navigator, QWidget *parent = nullptr);

    // An entry by its object name ("importAction", "quitAction", …).
    QAction *entry(const QString &name) const;
    // Brings the entries' enabled states up to date with the screens.
    void refresh();

signals:
    void quitRequested();
    void shortcutsRequested();
    void aboutRequested();

private:
    QAction *_add(QMenu *menu, const QString &name, const QString &text);
    QWidget *_homeButton(const QString &name) const;
    QWidget *_topButton(const char *screenClass, const QString &name) const;
    void _pressOnHome(const QString &buttonName);

    Navigator &_navigator;
};
