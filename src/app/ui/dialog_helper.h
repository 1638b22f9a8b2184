#pragma once

#include "ui/one_shot.h"

class QDialog;

// Opens dialogs modally without a nested event loop: the caller awaits the
// result code instead of calling exec().
class DialogHelper
{
public:
    // Shows the dialog application-modal and yields its result code when it
    // finishes, or QDialog::Rejected when it is destroyed first. The caller
    // keeps ownership (usually through the dialog's parent).
    static OneShot<int> open(QDialog *dialog);
};
