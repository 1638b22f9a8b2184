#pragma once

#include <QObject>

class QApplication;

// Enter on a focused push button clicks it, on every screen and in every
// dialog, as desktop users expect. Qt's buttons answer Space only, unless
// they are "auto default" (a dialog's own buttons by default), and dialogs
// with a field that submits on Enter turn that off.
class EnterClicksButtons : public QObject
{
    Q_OBJECT

public:
    // Installs one filter for the application; idempotent.
    static void install(QApplication &app);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
};
