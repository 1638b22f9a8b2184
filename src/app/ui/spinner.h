#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// A small indeterminate progress indicator (a turning arc).
class Spinner : public QWidget
{
    Q_OBJECT

public:
    explicit Spinner(int diameter = 24, QWidget *parent = nullptr);

    void setColor(const QColor &color);
    QSize sizeHint() const override;

    // Draws the arc at the given turn (0..359 degrees); shared with buttons
    // that show a spinner in place of their text.
    static void paintArc(QPainter &painter, const QRectF &rect, const QColor &color, int angle);

    // A page that shows only a spinner in its centre, for a view's loading
    // state; the spinner is named "loadingIndicator" and reads "Loading".
    static QWidget *loadingPage(int diameter);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    int _angle = 0;
    QColor _color;
    QTimer *_timer;
};
