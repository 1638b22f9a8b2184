#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>

class QTimer;

// A push button that can show a small turning indicator while the work it
// started runs, with or without a text beside it.
class BusyButton : public QPushButton
{
    Q_OBJECT

public:
    // variant: "filled", "outlined", ... (the theme's button kinds).
    BusyButton(const QString &text, const QString &variant, QWidget *parent = nullptr);

    // While busy the button is disabled and shows the indicator and
    // busyText (no text when empty); afterwards its own text comes back.
    void setBusy(bool busy, const QString &busyText = {});
    bool isBusy() const { return _busy; }
    void setIndicatorColor(const QColor &color) { _indicatorColor = color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _busy = false;
    int _angle = 0;
    QString _idleText;
    QIcon _idleIcon;
    QColor _indicatorColor;
    QTimer *_timer;
    // Where focus waits while busy, when it was on this button.
    QPointer<QWidget> _parkedFocus;
};
