#pragma once

#include <QObject>
#include <QString>

#include <termios.h>

class QSocketNotifier;

// Turns SIGINT (Ctrl-C) into a Qt signal on the GUI thread, so a long
// command can ask its job to cancel instead of dying mid-write. A command
// that does not cancel gracefully is ended at once by the first Ctrl-C
// (status 130), and one that does by the second, so Ctrl-C always works,
// even while the command blocks on standard input.
class CliInterrupt : public QObject
{
    Q_OBJECT

public:
    explicit CliInterrupt(QObject *parent = nullptr);
    ~CliInterrupt() override;

    // Whether the first Ctrl-C only asks the command to cancel.
    void setCancellable(bool cancellable);
    // Terminal settings to put back when Ctrl-C ends the process at once
    // (the password prompt switches echo off).
    void restoreTerminalOnExit(const termios &saved);
    void forgetTerminal();
    // The line printed on standard error when Ctrl-C ends the process at
    // once, saying what was interrupted; empty: none.
    void setExitMessage(const QString &line);

    bool wasInterrupted() const { return _count > 0; }

signals:
    void interrupted(int count);

private:
    void _onReadable();

    QSocketNotifier *_notifier = nullptr;
    int _count = 0;
};
