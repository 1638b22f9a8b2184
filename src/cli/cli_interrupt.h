#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT (Ctrl-C) into a Qt signal on the GUI thread, so a long
// command can ask its job to cancel instead of dying mid-write.
class CliInterrupt : public QObject
{
    Q_OBJECT

public:
    explicit CliInterrupt(QObject *parent = nullptr);
    ~CliInterrupt() override;

    bool wasInterrupted() const { return _count > 0; }

signals:
    void interrupted(int count);

private:
    void _onReadable();

    QSocketNotifier *_notifier = nullptr;
    int _count = 0;
};
