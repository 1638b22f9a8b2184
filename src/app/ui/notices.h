#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

// The transient bar at the bottom of the main window. Screens call it;
// nothing else draws notices. A new notice replaces the one shown. While a
// modal dialog is open the notice shows over that dialog instead, where the
// user is looking: at its bottom, or at its top when the bottom holds the
// dialog's buttons.
class Notices : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { Plain, Success, Error, Warning };
    static constexpr int kDefaultDurationMs = 4000;

    // Floats over the bottom of host and follows its size.
    explicit Notices(QWidget *host);

    void show(const QString &text, Kind kind = Kind::Plain, int durationMs = kDefaultDurationMs);
    void success(const QString &text, int durationMs = kDefaultDurationMs) { show(text, Kind::Success, durationMs); }
    void error(const QString &text, int durationMs = kDefaultDurationMs) { show(text, Kind::Error, durationMs); }
    void warning(const QString &text, int durationMs = kDefaultDurationMs) { show(text, Kind::Warning, durationMs); }
    void dismiss();

    // What is on screen now; empty when nothing is.
    QString currentText() const;
    Kind currentKind() const { return _kind; }
    int currentDurationMs() const { return _durationMs; }
    // The window or dialog the current notice is drawn over; null when none
    // is shown.
    QWidget *shownOver() const;

signals:
    void shown(const QString &text, Notices::Kind kind, int durationMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void _place(QWidget *bar, QWidget *over) const;
    // How many controls a user can reach lie under area of over.
    static int _controlsUnder(const QRect &area, QWidget *over, const QWidget *bar);
    void _style(QWidget *bar) const;
    void _dropDialogBar();

    QPointer<QWidget> _host;
    QLabel *_label;
    QTimer *_timer;
    // The bar drawn over an open dialog; owned by that dialog, so it goes
    // with it.
    QPointer<QWidget> _dialogBar;
    QPointer<QLabel> _dialogLabel;
    QPointer<QWidget> _dialog;
    Kind _kind = Kind::Plain;
    int _durationMs = 0;
};
