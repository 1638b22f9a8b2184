/*
 * Converts between microsecond local times and epoch counts, ISO text and log text. The QDateTime
 * carries milliseconds and a separate field carries the rest, so each conversion splits or joins
 * those two parts. Parsing accepts a date with optional time, fraction and zone, then converts the
 * result to local time. pinLocalTimeZone changes the environment only on Linux.
 */
#include "base/date_time_text.h"

#include "base/app_error.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>
#include <ctime>

LocalDateTime LocalDateTime::now()
{
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return fromMicrosecondsSinceEpoch(us);
}

LocalDateTime LocalDateTime::fromMicrosecondsSinceEpoch(qint64 us)
{
    // This is floor division. For -1500 us, truncation gives ms = -1 and rest = -500; the
    // correction makes them ms = -2 and rest = 500, keeping the extra part in 0..999.
    qint64 ms = us / 1000;
    qint64 rest = us % 1000;
    if (rest < 0) {
        rest += 1000;
        ms -= 1;
    }
    return {QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime), static_cast<int>(rest)};
}

qint64 LocalDateTime::toMicrosecondsSinceEpoch() const
{
    return dateTime.toMSecsSinceEpoch() * 1000 + extraMicroseconds;
}

static QString formatWith(const LocalDateTime &t, const QString &pattern)
{
    QString text = t.dateTime.toLocalTime().toString(pattern);
    // With 250 extra microseconds the text ends .123250, with 5 it ends .123005, and with 0 it
    // stays .123.
    if (t.extraMicroseconds != 0)
        text += QStringLiteral("%1").arg(t.extraMicroseconds, 3, 10, QLatin1Char('0'));
    return text;
}

QString LocalDateTime::toIsoString() const
{
    return formatWith(*this, QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString logTimestamp(const LocalDateTime &time)
{
    return formatWith(time, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

LocalDateTime LocalDateTime::parse(const QString &input)
{
    // Date, optional time with optional fraction of any length, optional zone.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*([+-]?\d{4,6})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?\s*$)"));
    const auto m = re.match(input);
    if (!m.hasMatch())
        throw AppError(QStringLiteral("Invalid date format: %1").arg(input));

    const int year = m.captured(1).toInt();
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    QString fraction = m.captured(7);
    // The fraction is cut or padded to six digits: "5" becomes 500000 and "1234567" becomes
    // 123456. The milliseconds go to QTime and the remainder is returned separately.
    fraction = fraction.left(6).leftJustified(6, QLatin1Char('0'));
    const int micros = fraction.toInt();
    const QTime time(hour, minute, second, micros / 1000);
    if (!date.isValid() || !time.isValid())
        throw AppError(QStringLiteral("Invalid date format: %1").arg(input));

    QDateTime dt;
    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        dt = QDateTime(date, time, Qt::LocalTime);
    } else if (zone == QLatin1String("Z") || zone == QLatin1String("z")) {
        dt = QDateTime(date, time, Qt::UTC).toLocalTime();
    } else {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        // "+0530" and "+05:30" both give 5*3600 + 30*60 = 19800 seconds east of UTC, while "+05"
        // alone gives 18000.
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        dt = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60))).toLocalTime();
    }
    if (!dt.isValid())
        throw AppError(QStringLiteral("Invalid date format: %1").arg(input));
    return {dt, micros % 1000};
}

void pinLocalTimeZone()
{
#ifdef Q_OS_LINUX
    // A TZ that is already set, or a missing zone file, leaves the environment unchanged.
    if (qEnvironmentVariableIsSet("TZ") || !QFileInfo::exists(QStringLiteral("/etc/localtime")))
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
#endif
}
