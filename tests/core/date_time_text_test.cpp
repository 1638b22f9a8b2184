/*
 * Checks LocalDateTime's round trip between text and value: toIsoString writes milliseconds and
 * adds microsecond digits when extraMicroseconds is set, parse reads a Z suffix, numeric offsets
 * and fractions of varying length, and text that is no valid date or time throws AppError.
 */
#include "base/app_error.h"
#include "base/date_time_text.h"

#include <gtest/gtest.h>

TEST(LocalDateTime, FormatsMillisecondsAndMicrosecondsOnlyWhenNonZero)
{
    const QDateTime base(QDate(2024, 3, 5), QTime(7, 8, 9, 120), Qt::LocalTime);
    EXPECT_EQ((LocalDateTime{base, 0}).toIsoString(), "2024-03-05T07:08:09.120");
    // The 7 extra microseconds become the digits 007 written after the 120 milliseconds.
    EXPECT_EQ((LocalDateTime{base, 7}).toIsoString(), "2024-03-05T07:08:09.120007");
}

TEST(LocalDateTime, ParsesTheStoredFormsAndHonoursZones)
{
    struct Case
    {
        const char *text;
        qint64 expectedUtcMs;
        int micros;
    };
    // All four texts name this same instant, so the rows differ only in zone and fraction.
    const qint64 noonUtc = QDateTime(QDate(2024, 1, 2), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const Case cases[] = {
        {"2024-01-02T12:00:00Z", noonUtc, 0},
        {"2024-01-02T14:00:00+02:00", noonUtc, 0},
        {"2024-01-02T07:00:00.000123-05:00", noonUtc, 123},
        {"2024-01-02T12:00:00.5Z", noonUtc + 500, 0},
    };
    for (const Case &c : cases) {
        // The .000123 row splits into 0 ms plus 123 extraMicroseconds, and 07:00 at -05:00 is
        // 12:00 UTC; the one-digit .5 adds 500 ms.
        const auto parsed = LocalDateTime::parse(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.dateTime.toMSecsSinceEpoch(), c.expectedUtcMs) << c.text;
        EXPECT_EQ(parsed.extraMicroseconds, c.micros) << c.text;
    }
    // Text with no zone is read as local time and writes back unchanged.
    const auto local = LocalDateTime::parse(QStringLiteral("2024-03-05T07:08:09.120007"));
    EXPECT_EQ(local.toIsoString(), "2024-03-05T07:08:09.120007");
}

TEST(LocalDateTime, RejectsTextThatIsNoDate)
{
    // Month 13 and hour 25 have the right shape but out-of-range values, so parsing checks the
    // values and not only the pattern.
    for (const char *bad : {"", "yesterday", "2024-13-01T00:00:00", "2024-01-02T25:00:00"})
        EXPECT_THROW(LocalDateTime::parse(QString::fromLatin1(bad)), AppError) << bad;
}
