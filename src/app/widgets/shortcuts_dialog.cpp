/*
 * Builds a modal list of every entry in Shortcuts::all(), with the action on the left and its keys
 * on the right, under bold headings that name where each key works. Headings are made on the fly
 * while walking the table in order, so entries of one place must sit together in that table;
 * otherwise the place shows up as several headings.
 */
#include "widgets/shortcuts_dialog.h"

#include "ui/dialog_helper.h"
#include "ui/shortcuts.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 520;

} // namespace

ShortcutsDialog::ShortcutsDialog(QWidget *parent)
    : QDialog(parent)
    , _list(new QTreeWidget(this))
{
    setObjectName(QStringLiteral("shortcutsDialog"));
    setModal(true);
    // Fits an 800 × 600 screen; the list scrolls within it.
    resize(kWidth, kHeight);

    QVBoxLayout *layout = DialogHelper::frame(this, tr("Keyboard Shortcuts"), 12);

    _list->setObjectName(QStringLiteral("shortcutList"));
    _list->setAccessibleName(tr("Keyboard shortcuts"));
    _list->setColumnCount(2);
    _list->setHeaderLabels({tr("Action"), tr("Keys")});
    _list->setRootIsDecorated(false);
    _list->setItemsExpandable(false);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    _list->setUniformRowHeights(true);
    _list->header()->setStretchLastSection(false);
    _list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The Action column takes the spare width and Keys is sized to its text, so long key lists are
    // never cut.
    _list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    QTreeWidgetItem *group = nullptr;
    for (const Shortcuts::Shortcut &shortcut : Shortcuts::all()) {
        const QString where = Shortcuts::whereText(shortcut);
        // A new heading starts whenever the where-text differs from the previous entry's: entries
        // for places A, A, B, A give three headings, A, B and A again.
        if (!group || group->text(0) != where) {
            group = new QTreeWidgetItem(_list, {where});
            QFont bold = group->font(0);
            bold.setBold(true);
            group->setFont(0, bold);
            group->setFirstColumnSpanned(true);
            // Enabled but not selectable, so clicks and selection land only on actions, never on
            // headings.
            group->setFlags(Qt::ItemIsEnabled);
        }
        auto *item = new QTreeWidgetItem(group, {Shortcuts::whatText(shortcut), Shortcuts::keysText(shortcut.command)});
        // A screen reader says the keys with the action.
        item->setData(0, Qt::AccessibleTextRole,
                      tr("%1: %2").arg(Shortcuts::whatText(shortcut), Shortcuts::keysText(shortcut.command)));
    }
    // The user cannot expand or collapse items, so the groups must be opened here or their actions
    // would stay hidden.
    _list->expandAll();
    layout->addWidget(_list, 1);

    DialogHelper::addCloseButton(this, layout);

    // The first action is made current so the arrow keys work at once; the check covers an empty
    // table.
    _list->setFocus();
    if (_list->topLevelItemCount() > 0 && _list->topLevelItem(0)->childCount() > 0)
        _list->setCurrentItem(_list->topLevelItem(0)->child(0));
}
