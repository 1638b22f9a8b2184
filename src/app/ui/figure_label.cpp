/*
 * Keeps the label's accessible name as "caption: value", refreshed on every caption or value
 * change; with no value the name is the caption alone.
 */
#include "ui/figure_label.h"

FigureLabel::FigureLabel(const QString &caption, const QString &value, QWidget *parent)
    : QLabel(value, parent)
    , _caption(caption)
{
    _updateName();
}

void FigureLabel::setCaption(const QString &caption)
{
    _caption = caption;
    _updateName();
}

void FigureLabel::setValue(const QString &value)
{
    setText(value);
    _updateName();
}

void FigureLabel::_updateName()
{
    setAccessibleName(text().isEmpty() ? _caption : tr("%1: %2").arg(_caption, text()));
}
