#pragma once

#include <QDialog>

class QTreeWidget;

// "Keyboard Shortcuts": every key of the application, grouped by where it
// works, read from the shortcut table the code takes its keys from.
class ShortcutsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ShortcutsDialog(QWidget *parent = nullptr);

    QTreeWidget *list() const { return _list; }

private:
    QTreeWidget *_list;
};
