/*
 * Builds a modal yes/no dialog in the shared dialog frame: a plain-text question, then Cancel and
 * a confirm button styled "danger" or "filled". Cancel rejects and the confirm button accepts, so
 * the caller reads the answer from the dialog's result code.
 */
#include "ui/confirm_dialog.h"
#include "ui/dialog_helper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ConfirmDialog::ConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, bool danger,
                             QWidget *parent)
    : QDialog(parent)
    , _text(new QLabel(text, this))
    , _cancel(new QPushButton(tr("Cancel"), this))
    , _confirm(new QPushButton(confirmLabel, this))
{
    setObjectName(QStringLiteral("confirmDialog"));
    setModal(true);
    QVBoxLayout *layout = DialogHelper::frame(this, title);
    _text->setObjectName(QStringLiteral("confirmText"));
    // Plain text, so any markup characters in the question are shown as typed instead of being
    // rendered.
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setMinimumWidth(340);
    layout->addWidget(_text);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _cancel->setProperty("variant", "text");
    _confirm->setObjectName(QStringLiteral("confirmButton"));
    _confirm->setProperty("variant", danger ? "danger" : "filled");
    DialogHelper::addButtonRow(layout, {_cancel, _confirm});
    // The safe answer is the default one.
    _cancel->setDefault(true);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QString ConfirmDialog::text() const
{
    return _text->text();
}
