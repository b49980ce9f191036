// The tools program's time formatter: both display forms and the reading of
// typed times.

#include "tools/CTimeFormatter.h"

#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <limits>

using tools::CTimeFormatter;

namespace {

// Runs each value through both forms side by side, since they differ in rounding, in wrapping and
// in what they do with negative numbers.
TEST(CTimeFormatterTest, BothFormsRoundTruncateAndWrapAsTheirTablesSay)
{
    struct Case
    {
        const char *name;
        QVariant value;
        QString clock;         // stringForObjectValue
        QString increaseHours; // stringForObjectValueWithIncreaseHours
    };
    // The clock form rounds and starts again after a day: 3599.7 becomes 3600 and shows 01:00:00,
    // and 360000 seconds are 100 hours, four days and 04:00:00. The other form cuts the fraction,
    // lets the hours grow and shows a negative value by its size: -3725 is 1 h, 2 min and 5 s. It
    // puts two spaces before a real number, but none before the zero time given for text,
    // Booleans, empty variants and non-finite values.
    const Case cases[] = {
        {"rounds up from six tenths", 3599.7, "01:00:00", "  00:59:59"},
        {"keeps five tenths down", 59.5, "00:00:59", "  00:00:59"},
        {"a day and an hour", 90000, "01:00:00", "  25:00:00"},
        {"last second of a day", 86399, "23:59:59", "  23:59:59"},
        {"one hundred hours", 360000, "04:00:00", "  100:00:00"},
        {"mixed parts", qint64(7322), "02:02:02", "  02:02:02"},
        {"float", 61.0f, "00:01:01", "  00:01:01"},
        {"unsigned", 65u, "00:01:05", "  00:01:05"},
        {"zero", 0, "00:00:00", "  00:00:00"},
        {"exactly minus one", -1, "unknown value", "  00:00:01"},
        {"minus one as a float", -1.0f, "unknown value", "  00:00:01"},
        {"a gap of two minutes", -120, "00:00:00", "  00:02:00"},
        {"a gap over an hour", -3725.0, "00:00:00", "  01:02:05"},
        {"text", QStringLiteral("3600"), "00:00:00", "00:00:00"},
        {"a Boolean", true, "00:00:00", "00:00:00"},
        {"nothing", QVariant(), "00:00:00", "00:00:00"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "00:00:00", "00:00:00"},
        {"infinity", std::numeric_limits<double>::infinity(), "00:00:00", "00:00:00"},
    };
    const CTimeFormatter formatter;
    for (const Case &c : cases) {
        // Names the row in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatter.stringForObjectValue(c.value), c.clock);
        EXPECT_EQ(formatter.stringForObjectValueWithIncreaseHours(c.value), c.increaseHours);
    }
}

// Checks the result together with both out-parameters, because a refusal must set the error and
// leave the object alone.
TEST(CTimeFormatterTest, TypedTimesReadWithinADayAndRefuseTheRest)
{
    struct Case
    {
        QString text;
        bool valid;
        float seconds;
    };
    // Single digits, spaces before a number and text after the seconds are accepted: "1:2:3" is
    // 3600 + 120 + 3 = 3723. The hour ends at 23 and the minutes and seconds at 59, and two colons
    // are required.
    const Case cases[] = {
        {"23:59:59", true, 86399},
        {"00:00:00", true, 0},
        {"1:2:3", true, 3723},
        {" 10: 00: 00", true, 36000},
        {"10:00:00 and more", true, 36000},
        {"24:00:00", false, 0},
        {"12:60:00", false, 0},
        {"12:00:60", false, 0},
        {"-1:00:00", false, 0},
        {"123:00:00", false, 0},
        {"10:00", false, 0},
        {"10.00.00", false, 0},
        {"", false, 0},
        {QStringLiteral("\uFF11\uFF12:00:00"), false, 0}, // full-width digits are not ASCII
    };
    const CTimeFormatter formatter;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // A text no conversion would produce, so that any write to the object on a refusal shows
        // up below.
        QVariant object(QStringLiteral("untouched"));
        QString error;
        EXPECT_EQ(formatter.getObjectValue(&object, c.text, &error), c.valid);
        if (c.valid) {
            EXPECT_EQ(object.typeId(), QMetaType::Float);
            // An exact comparison works here: whole seconds of a day, up to 86399, fit a float
            // without loss.
            EXPECT_EQ(object.toFloat(), c.seconds);
            EXPECT_TRUE(error.isEmpty());
        } else {
            EXPECT_EQ(object, QVariant(QStringLiteral("untouched")));
            EXPECT_EQ(error, QStringLiteral("Couldn't convert to time"));
        }
    }
}

} // namespace
