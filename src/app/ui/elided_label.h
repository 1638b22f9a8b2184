#pragma once

#include <QLabel>
#include <QWidget>

// Plain text wrapped over at most a given number of lines; what does not fit
// ends in an ellipsis on the last line. Assistive technology reads the whole
// text.
class ElidedLabel : public QWidget
{
    Q_OBJECT

public:
    ElidedLabel(const QString &text, int maxLines, QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    // The lines as drawn at the current width, the last one elided.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList _lines(int width) const;

    QString _text;
    int _maxLines;
};

// A one-line QLabel that keeps its whole text (text(), assistive technology,
// the tooltip) but draws it elided with "…" when the room is short.
class ElidedLineLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLineLabel(QWidget *parent = nullptr);

    // The text as drawn at the current width.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
