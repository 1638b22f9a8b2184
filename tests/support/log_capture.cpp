/*
 * Collects every line Logging passes to the installed callback into one mutex-guarded,
 * process-wide list while a LogCapture lives; the destructor calls Logging::install() with no
 * argument. Readers work on a copy taken under the lock.
 */
#include "support/log_capture.h"

#include "platform/logging.h"

#include <QMutex>
#include <QRegularExpression>

namespace {
QMutex mutex;
QStringList captured;
} // namespace

LogCapture::LogCapture()
{
    // Clearing first keeps lines from an earlier capture out of this one.
    clear();
    Logging::install([](const QString &line) {
        QMutexLocker lock(&mutex);
        captured.append(line);
    });
}

LogCapture::~LogCapture()
{
    Logging::install();
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

QStringList LogCapture::messages() const
{
    // Group 1 keeps the level; the fraction may have three or six digits, and a line without this
    // head is kept whole.
    static const QRegularExpression head(
        QStringLiteral(R"(^(FINE|INFO|WARNING|SEVERE|SHOUT): \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?: )"));
    QStringList result;
    for (const QString &line : lines()) {
        const auto m = head.match(line);
        if (m.hasMatch())
            result.append(m.captured(1) + QStringLiteral(": ") + line.mid(m.capturedLength()));
        else
            result.append(line);
    }
    return result;
}

bool LogCapture::containsText(const QString &text) const
{
    for (const QString &line : lines()) {
        if (line.contains(text))
            return true;
    }
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
