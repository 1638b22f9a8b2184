#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// A local date-time with microsecond resolution, the form every stored
// date-time takes (QDateTime alone keeps only milliseconds).
struct LocalDateTime
{
    QDateTime dateTime;        // to the millisecond, local time
    int extraMicroseconds = 0; // 0..999 below the millisecond

    static LocalDateTime now();
    // Parses ISO 8601 text; a zone designator is honoured and the result is
    // converted to local time. Throws AppError on text that cannot be parsed.
    static LocalDateTime parse(const QString &text);

    // YYYY-MM-DDTHH:MM:SS.mmm plus three microsecond digits when not zero.
    QString toIsoString() const;
    qint64 toMicrosecondsSinceEpoch() const;
    static LocalDateTime fromMicrosecondsSinceEpoch(qint64 us);

    bool operator==(const LocalDateTime &other) const = default;
};

// Called first thing in main(). With TZ unset, every local-time conversion
// makes the C library look at /etc/localtime again; naming that file in TZ
// gives the same zone, read once. A report of 50,000 answers spent half its
// time there. A TZ the user set is left alone.
void pinLocalTimeZone();

// "YYYY-MM-DD HH:MM:SS.mmm[uuu]": the time form of log lines.
QString logTimestamp(const LocalDateTime &time);
