#include "ui/dialog_helper.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

// Hands the keyboard back to the window the dialog was opened from. Window
// managers differ in whether they do it themselves, and when two dialogs close
// one after the other (a summary, then its run's dialog) the focus can end on
// neither: the keyboard user is then left with keys that go nowhere.
void reactivateOwner(QDialog *dialog)
{
    QWidget *parent = dialog->parentWidget();
    if (!parent)
        return;
    QPointer<QWidget> owner(parent->window());
    QTimer::singleShot(0, owner, [owner] {
        if (!owner || !owner->isVisible() || owner->isActiveWindow())
            return;
        // Another modal dialog on top keeps the keyboard.
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != owner)
            return;
        owner->activateWindow();
    });
}

} // namespace

OneShot<int> DialogHelper::open(QDialog *dialog)
{
    OneShot<int> result;
    QObject::connect(dialog, &QDialog::finished, dialog, [result, dialog](int code) {
        reactivateOwner(dialog);
        result.set(code);
    });
    QObject::connect(dialog, &QObject::destroyed, dialog, [result] { result.set(QDialog::Rejected); });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return result;
}

QPushButton *DialogHelper::addCloseButton(QDialog *dialog, QBoxLayout *layout)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QDialog::tr("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setProperty("variant", "text");
    close->setDefault(true);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    return close;
}

QVBoxLayout *DialogHelper::frame(QDialog *dialog, const QString &title, int spacing, QLabel **heading)
{
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(spacing);
    auto *label = new QLabel(title, dialog);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("role", "dialogTitle");
    layout->addWidget(label);
    if (heading)
        *heading = label;
    return layout;
}

void DialogHelper::addButtonRow(QBoxLayout *layout, std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *button : buttons)
        row->addWidget(button);
    layout->addLayout(row);
}
