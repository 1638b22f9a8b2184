/*
 * Draws a progress line from a fraction and a message, and skips an update that would repeat the
 * last line drawn. On a terminal the line is redrawn in place, and finish then ends it. Elsewhere
 * each distinct line is printed with its own newline.
 */
#include "cli/terminal_progress.h"

#include <algorithm>
#include <cmath>

TerminalProgress::TerminalProgress(QTextStream &stream, bool isTerminal)
    : _stream(stream)
    , _isTerminal(isTerminal)
{
}

void TerminalProgress::update(double fraction, const QString &message)
{
    constexpr int kWidth = 30;
    QString line;
    if (fraction >= 0) {
        const double clamped = std::clamp(fraction, 0.0, 1.0);
        // With 30 cells, a fraction of 0.5 fills lround(15) = 15 cells with '#' and 15 with '-'.
        // The percentage is padded on the left to three characters.
        const int filled = static_cast<int>(std::lround(clamped * kWidth));
        line = QStringLiteral("[%1%2] %3% %4")
                   .arg(QString(filled, QLatin1Char('#')), QString(kWidth - filled, QLatin1Char('-')),
                        QString::number(static_cast<int>(std::lround(clamped * 100))).rightJustified(3), message);
    } else {
        line = message;
    }
    if (line == _last)
        return;
    _last = line;
    if (_isTerminal) {
        // A carriage return plus the erase-line escape clears the previous drawing, so a shorter
        // line leaves no leftover characters.
        _stream << "\r\x1b[2K" << line;
        _open = true;
    } else {
        _stream << line << '\n';
    }
    _stream.flush();
}

void TerminalProgress::finish()
{
    if (_open) {
        _stream << '\n';
        _stream.flush();
        _open = false;
    }
}
