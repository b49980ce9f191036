#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "platform/DateFormatter.h"

#include <cstdio>

using platform::DateFormatter;

namespace {

QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_old = old, m_hadOld = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_hadOld)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char *m_name;
    std::string m_old;
    bool m_hadOld = false;
};

// A formatter made as the process ends, after what was made before it has
// been destroyed (a worker's first log line while the program exits): the
// formatters it shares with others are still whole.
const char *const kLateChildVariable = "VANTELO_TEST_DATE_FORMATTER_AS_THE_PROCESS_ENDS";

void formatAsTheProcessEnds()
{
    const DateFormatter late(QStringLiteral("'late' HH:mm"), QStringLiteral("en_US"), QStringLiteral("UTC"));
    const QString text = late.stringFromDate(utc(2024, 1, 2, 3, 4, 5));
    std::fprintf(stderr, "child: %s\n", qPrintable(text));
    std::fflush(stderr);
    std::_Exit(text == QStringLiteral("late 03:04") ? 0 : 2);
}

// This test program doubles as the child: started with the variable set, it
// ends the process at once, running what ends with it.
const int kLateChildExit = [] {
    if (!vantelo::test::isChildRun(kLateChildVariable))
        return 0;
    // Registered before the first formatter: runs after everything made
    // from then on has been destroyed.
    std::atexit(formatAsTheProcessEnds);
    {
        const DateFormatter first(QStringLiteral("yyyy"), QStringLiteral("en_US"), QStringLiteral("UTC"));
        if (first.stringFromDate(utc(2024, 1, 2, 3, 4, 5)) != QStringLiteral("2024"))
            std::_Exit(3);
    }
    std::exit(0);
}();

} // namespace

TEST(DateFormatter, AFormatterMadeAsTheProcessEndsWorks)
{
    vantelo::test::expectChildRunEndsWell(kLateChildVariable);
}

// The technical log's line stamp: weekday spelled in the locale's language.
TEST(DateFormatter, LogStampPatternInSeveralLocales)
{
    const QDateTime monday = utc(2024, 3, 4, 8, 5, 7); // 09:05:07 in Berlin
    const struct {
        const char *locale;
        const char *expected;
    } cases[] = {
        {"en_US", "2024-03-04\t09:05:07\tMonday"},
        {"de_DE", "2024-03-04\t09:05:07\tMontag"},
        {"fr_FR", "2024-03-04\t09:05:07\tlundi"},
        {"en_US_POSIX", "2024-03-04\t09:05:07\tMonday"},
    };
    for (const auto &c : cases) {
        const DateFormatter formatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE"), QString::fromLatin1(c.locale),
                                      QStringLiteral("Europe/Berlin"));
        ASSERT_TRUE(formatter.isValid()) << c.locale;
        EXPECT_EQ(formatter.stringFromDate(monday), QString::fromUtf8(c.expected)) << c.locale;
        EXPECT_EQ(formatter.dateFromString(QString::fromUtf8(c.expected)), monday) << c.locale;
    }
    // The file-name pattern: "y" is the full year, unpadded.
    EXPECT_EQ(DateFormatter::posix(QStringLiteral("y-MM-dd"), QStringLiteral("UTC")).stringFromDate(utc(2009, 1, 2, 0, 0, 0)),
              QStringLiteral("2009-01-02"));
}

// Local times across the spring and autumn changes in Berlin.
TEST(DateFormatter, LocalTimeAcrossDaylightSavingChanges)
{
    const DateFormatter formatter = DateFormatter::posix(QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("Europe/Berlin"));
    const struct {
        QDateTime instant;
        const char *local;
    } cases[] = {
        {utc(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59"}, // last second of winter time
        {utc(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00"},   // clocks jump an hour ahead
        {utc(2024, 10, 27, 0, 30, 0), "2024-10-27 02:30:00"}, // summer time ...
        {utc(2024, 10, 27, 1, 30, 0), "2024-10-27 02:30:00"}, // ... and the same wall time again
        {utc(2024, 10, 27, 2, 0, 0), "2024-10-27 03:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatter.stringFromDate(c.instant), QString::fromLatin1(c.local)) << c.local;

    const QDateTime afterJump = formatter.dateFromString(QStringLiteral("2024-03-31 03:00:00"));
    EXPECT_EQ(afterJump, utc(2024, 3, 31, 1, 0, 0));
    EXPECT_EQ(afterJump.offsetFromUtc(), 7200);
    const QDateTime winter = formatter.dateFromString(QStringLiteral("2024-01-15 12:00:00"));
    EXPECT_EQ(winter, utc(2024, 1, 15, 11, 0, 0));
    EXPECT_EQ(winter.offsetFromUtc(), 3600);
}

TEST(DateFormatter, TextThatDoesNotMatchGivesAnInvalidDate)
{
    const DateFormatter formatter = DateFormatter::posix(QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("UTC"));
    for (const char *text : {"", "2024-13-01 00:00:00", "2024-02-30 00:00:00", "2024-01-01 25:00:00",
                             "2024-01-01 10:00:00 trailing", "2024-01-01", "yesterday"}) {
        EXPECT_FALSE(formatter.dateFromString(QString::fromLatin1(text)).isValid()) << text;
    }
    EXPECT_TRUE(formatter.stringFromDate(QDateTime()).isEmpty());

    // A pattern with letters ICU does not know still writes what it can
    // (a clock shows exactly that).
    const DateFormatter odd(QStringLiteral("HH:mm j"), QStringLiteral("en_US"), QStringLiteral("UTC"));
    EXPECT_TRUE(odd.isValid());
    EXPECT_TRUE(odd.stringFromDate(utc(2024, 1, 1, 10, 5, 0)).startsWith(QStringLiteral("10:05")));

    const DateFormatter unknownZone(QStringLiteral("HH:mm"), QStringLiteral("en_US"), QStringLiteral("Nowhere/Atlantis"));
    EXPECT_FALSE(unknownZone.isValid());
}

// The default locale is the user's; posix() stays English whatever it is.
TEST(DateFormatter, UserLocaleComesFromTheEnvironment)
{
    ScopedEnvironment lcAll("LC_ALL", nullptr);
    ScopedEnvironment lcTime("LC_TIME", "de_DE.UTF-8");
    ScopedEnvironment lang("LANG", "en_GB.UTF-8");
    EXPECT_EQ(DateFormatter::userLocaleName(), QStringLiteral("de_DE"));
    const QDateTime monday = utc(2024, 3, 4, 12, 0, 0);
    EXPECT_EQ(DateFormatter(QStringLiteral("EEEE"), {}, QStringLiteral("UTC")).stringFromDate(monday), QStringLiteral("Montag"));
    EXPECT_EQ(DateFormatter::posix(QStringLiteral("EEEE"), QStringLiteral("UTC")).stringFromDate(monday), QStringLiteral("Monday"));

    ScopedEnvironment all("LC_ALL", "C");
    EXPECT_EQ(DateFormatter::userLocaleName(), QStringLiteral("en_US_POSIX"));
}

// The system's zone is the one local QDateTime uses.
TEST(DateFormatter, DefaultZoneIsLocalTime)
{
    const DateFormatter formatter = DateFormatter::posix(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QDateTime local(QDate(2024, 7, 1), QTime(14, 30, 0), Qt::LocalTime);
    EXPECT_EQ(formatter.stringFromDate(local), QStringLiteral("2024-07-01 14:30:00"));
    const QDateTime back = formatter.dateFromString(QStringLiteral("2024-07-01 14:30:00"));
    EXPECT_EQ(back, local);
    EXPECT_EQ(back.timeSpec(), Qt::LocalTime);
}

TEST(DateFormatter, StylesGiveTheLocalesPattern)
{
    const DateFormatter time = DateFormatter::withStyles(DateFormatter::Style::None, DateFormatter::Style::Medium,
                                                         QStringLiteral("en_US"), QStringLiteral("UTC"));
    ASSERT_TRUE(time.isValid());
    EXPECT_EQ(time.pattern(), QStringLiteral("h:mm:ss\u202fa"));
    const DateFormatter german = DateFormatter::withStyles(DateFormatter::Style::None, DateFormatter::Style::Medium,
                                                           QStringLiteral("de_DE"), QStringLiteral("UTC"));
    EXPECT_EQ(german.pattern(), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(german.stringFromDate(utc(2024, 1, 1, 17, 4, 5)), QStringLiteral("17:04:05"));
}

// One formatter used from several threads at once gives the same texts as
// from one thread.
TEST(DateFormatter, OneFormatterSharedByManyThreads)
{
    const DateFormatter formatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE"), QStringLiteral("en_US"), QStringLiteral("UTC"));
    const QDateTime start = utc(2024, 1, 1, 0, 0, 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // A copy made on this thread shares the same ICU formatter.
            const DateFormatter copy = t % 2 ? formatter
                                             : DateFormatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE"),
                                                             QStringLiteral("en_US"), QStringLiteral("UTC"));
            for (int i = 0; i < 2000; ++i) {
                const QDateTime date = start.addSecs(qint64(i) * 86400 + t * 3600);
                const QString text = copy.stringFromDate(date);
                const QString expected = date.toString(QStringLiteral("yyyy-MM-dd\tHH:mm:ss\t"))
                                         + QLocale::c().dayName(date.date().dayOfWeek());
                if (text != expected || copy.dateFromString(text) != date)
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
