/*
 * StatePage stacks an icon, a heading, a detail line and optional buttons in one vertical layout.
 * An expanding stretch above and below keeps the block vertically centred. addButtons inserts new
 * rows just before the closing stretch.
 */
#include "ui/state_page.h"

#include "ui/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StatePage::StatePage(const QString &icon, const QColor &iconColour, QLabel *heading, const QString &detail,
                     int iconSize, QWidget *parent)
    : QWidget(parent)
    , _layout(new QVBoxLayout(this))
    , _detail(new QLabel)
{
    _layout->addStretch(1);
    auto *iconLabel = new QLabel;
    // The icon is rendered once, at the device pixel ratio the widget reports while it is being
    // constructed.
    iconLabel->setPixmap(Icons::pixmap(icon, iconColour, iconSize, devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignCenter);
    _layout->addWidget(iconLabel);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setTextFormat(Qt::PlainText);
    _layout->addWidget(heading);
    _detail->setObjectName(QStringLiteral("stateDetail"));
    _detail->setAlignment(Qt::AlignCenter);
    _detail->setWordWrap(true);
    _detail->setTextFormat(Qt::PlainText);
    _detail->setProperty("role", "subtitle");
    _layout->addWidget(_detail);
    // Goes through setDetail so that an empty detail, the default, starts hidden.
    setDetail(detail);
    _layout->addStretch(1);
}

void StatePage::setDetail(const QString &text)
{
    _detail->setText(text);
    _detail->setVisible(!text.isEmpty());
}

void StatePage::addButtons(std::initializer_list<QPushButton *> buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton *button : buttons) {
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
    }
    row->addStretch(1);
    // Under the text, before the closing stretch.
    _layout->insertSpacing(_layout->count() - 1, 8);
    _layout->insertLayout(_layout->count() - 1, row);
}
