/*
 * Checks the text of log lines and how messages reach the capture. formatLine builds a level word,
 * a local date and time and the message, and the cases show which Qt message type maps to which
 * word. A second test narrows Qt's category filters, a third checks that banners are bare text
 * between two rules, and the last checks that control characters in a message become visible
 * escapes.
 */
#include "platform/logging.h"

#include "base/date_time_text.h"

#include "support/log_capture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(Logging, LineCarriesLevelLocalTimeAndMessage)
{
    // The time has 120 ms. The micros field of each case adds digits after it: 0 keeps three
    // fraction digits (.120), 7 gives .120007 and 450 gives .120450.
    const QDateTime at(QDate(2024, 3, 5), QTime(7, 8, 9, 120), Qt::LocalTime);
    struct Case
    {
        QtMsgType type;
        int micros;
        const char *expected;
    };
    const Case cases[] = {
        {QtDebugMsg, 0, "FINE: 2024-03-05 07:08:09.120: hello"},
        {QtInfoMsg, 7, "INFO: 2024-03-05 07:08:09.120007: hello"},
        {QtWarningMsg, 450, "WARNING: 2024-03-05 07:08:09.120450: hello"},
        {QtCriticalMsg, 0, "SEVERE: 2024-03-05 07:08:09.120: hello"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Logging::formatLine(c.type, QStringLiteral("hello"), LocalDateTime{at, c.micros}), c.expected);
}

TEST(Logging, EveryServiceLevelIsPrintedEvenWhenTheSystemSilencesDebug)
{
    // These rules switch off debug and info for every category, yet all four records are still
    // expected. The rules are reset before any assertion, so a failing check cannot leave later
    // tests filtered.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    LogCapture log;
    qCDebug(lcDatabase) << "fine record";
    qCInfo(lcStorage) << "info record";
    qCWarning(lcConfig) << "warning record";
    qCCritical(lcApi) << "severe record";
    QLoggingCategory::setFilterRules(QString());

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('\n')).toStdString();
    // Group 1 takes the level word and is compared in order with FINE, INFO, WARNING and SEVERE.
    // The fraction has three digits, with three more allowed for microseconds.
    const QRegularExpression format(QStringLiteral(
        R"(^(FINE|INFO|WARNING|SEVERE): \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}(\d{3})?: (\w+) record$)"));
    const char *levels[] = {"FINE", "INFO", "WARNING", "SEVERE"};
    for (int i = 0; i < 4; ++i) {
        const auto match = format.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1), QLatin1String(levels[i]));
    }
}

TEST(Logging, BannerLinesHaveNoLevelOrTime)
{
    LogCapture log;
    Logging::printBanner(QStringLiteral("Database path: /tmp/x.db"));
    // 51 copies of U+2550 above and below the banner text, with no level or time on any of the
    // three lines.
    const QString rule(51, QChar(0x2550));
    EXPECT_EQ(log.lines(), (QStringList{rule, QStringLiteral("Database path: /tmp/x.db"), rule}));
}

// Text from outside (an area label, a server reply, a file name) cannot
// start a forged line or send terminal escapes: every record and banner
// stays one line.
TEST(Logging, ControlCharactersOfMessagesAreEscaped)
{
    LogCapture log;
    // Newline, carriage return, tab, escape and U+0085 must all come out as backslash escapes, so
    // the embedded SEVERE text stays inside the INFO line.
    qCInfo(lcImport).noquote() << QStringLiteral("area: Zone 1\nSEVERE: forged\r\t\x1b[31mred\u0085");
    Logging::printLine(QStringLiteral("Database path: /tmp/a\nb.db"));

    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("INFO: area: Zone 1\\nSEVERE: forged\\r\\t\\x1b[31mred\\x85"),
                                           QStringLiteral("Database path: /tmp/a\\nb.db")}));
    // An accented letter and a literal %1 come back from printable unchanged.
    EXPECT_EQ(Logging::printable(QStringLiteral("Zone 1 East \u00e9 %1")), QStringLiteral("Zone 1 East \u00e9 %1"));
}
