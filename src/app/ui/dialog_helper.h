#pragma once

#include "ui/one_shot.h"

class QBoxLayout;
class QDialog;
class QPushButton;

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
};
