#include "ui/confirm_dialog.h"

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
    setWindowTitle(title);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    auto *heading = new QLabel(title, this);
    heading->setProperty("role", "dialogTitle");
    layout->addWidget(heading);
    _text->setObjectName(QStringLiteral("confirmText"));
    _text->setTextFormat(Qt::PlainText);
    _text->setWordWrap(true);
    _text->setMinimumWidth(340);
    layout->addWidget(_text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _cancel->setProperty("variant", "text");
    _confirm->setObjectName(QStringLiteral("confirmButton"));
    _confirm->setProperty("variant", danger ? "danger" : "filled");
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    layout->addLayout(buttons);
    // The safe answer is the default one.
    _cancel->setDefault(true);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
}

QString ConfirmDialog::text() const
{
    return _text->text();
}
