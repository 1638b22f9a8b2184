#pragma once

#include <QLabel>

// A figure shown beside or under its caption ("117" under "Photos
// Analyzed"). Assistive technology reads it as "Photos Analyzed: 117": named
// after its caption alone it would hide the number, and with no name a
// screen reader would read a bare number.
class FigureLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FigureLabel(const QString &caption, const QString &value = QString(), QWidget *parent = nullptr);

    void setCaption(const QString &caption);
    void setValue(const QString &value);
    QString caption() const { return _caption; }

private:
    void _updateName();

    QString _caption;
};
