#include "ui/dialog_helper.h"

#include <QDialog>

OneShot<int> DialogHelper::open(QDialog *dialog)
{
    OneShot<int> result;
    QObject::connect(dialog, &QDialog::finished, dialog, [result](int code) { result.set(code); });
    QObject::connect(dialog, &QObject::destroyed, dialog, [result] { result.set(QDialog::Rejected); });
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return result;
}
