#pragma once

#include <QString>
#include <QStringList>

// Captures every log and banner line while alive (tests only).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    QStringList lines() const;
    // Lines without their "{level}: {time}: " head, keeping the level:
    // "INFO: Inserted 3 photos".
    QStringList messages() const;
    bool containsText(const QString &text) const;
    void clear();
};
