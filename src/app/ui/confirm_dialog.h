#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// A yes/no question: accepted by the confirm button, rejected by Cancel or
// by closing it any other way.
class ConfirmDialog : public QDialog
{
    Q_OBJECT

public:
    ConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, bool danger,
                  QWidget *parent = nullptr);

    QString text() const;
    QPushButton *confirmButton() const { return _confirm; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    QLabel *_text;
    QPushButton *_cancel;
    QPushButton *_confirm;
};
