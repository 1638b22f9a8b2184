#pragma once

#include <QString>
#include <QTextStream>

// A one-line progress bar redrawn in place on a terminal ("[#####-----]  50%
// message"); on a non-terminal stream each update is its own line.
class TerminalProgress
{
public:
    explicit TerminalProgress(QTextStream &stream, bool isTerminal);

    // fraction in 0..1, or negative when unknown.
    void update(double fraction, const QString &message);
    // Ends the line so that later output starts on a fresh one.
    void finish();

private:
    QTextStream &_stream;
    bool _isTerminal;
    bool _open = false;
    QString _last;
};
