#pragma once

#include "ui/one_shot.h"

#include <initializer_list>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;
class QString;
class QVBoxLayout;

// Opens dialogs modally without a nested event loop: the caller awaits the
// result code instead of calling exec().
class DialogHelper
{
public:
    // Shows the dialog application-modal and yields its result code when it
    // finishes, or QDialog::Rejected when it is destroyed first. The caller
    // keeps ownership (usually through the dialog's parent).
    static OneShot<int> open(QDialog *dialog);
    // A row at the end of the layout with one "Close" button on the right,
    // the dialog's default (Enter closes, as Escape does).
    static QPushButton *addCloseButton(QDialog *dialog, QBoxLayout *layout);

    // The chrome the dialogs share: the window title, and the dialog's
    // column with the common margins and that title as its heading. The
    // dialog adds its content to the column returned; `heading`, when
    // given, receives the heading label.
    static QVBoxLayout *frame(QDialog *dialog, const QString &title, int spacing = 14, QLabel **heading = nullptr);
    // A row at the end of the layout with these buttons on the right, in
    // this order (the secondary first, the main action last).
    static void addButtonRow(QBoxLayout *layout, std::initializer_list<QPushButton *> buttons);
};
