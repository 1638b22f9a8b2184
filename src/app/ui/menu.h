#pragma once

#include <QMenu>

// A pop-up menu whose entries can be marked as dangerous: such an entry's
// icon and text are drawn in the error colour.
class Menu : public QMenu
{
    Q_OBJECT

public:
    explicit Menu(QWidget *parent = nullptr);

    QAction *addEntry(const QString &iconName, const QString &text, const QString &value, bool danger = false);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};
