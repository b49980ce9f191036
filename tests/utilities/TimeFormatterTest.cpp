/*
 * Checks how time values turn into clock, tenths and timecode text, how typed text turns back into
 * seconds, and which characters of the drawn result are dimmed or coloured. Most checks run a
 * table of rows through a formatter and compare the text, the number or the character formats. The
 * colour checks go through a small helper that measures the dimmed run at the start of an
 * attributed string and reads its last character's colour. Where one formatter serves several
 * checks in a row, its settings carry over, so the order of those statements matters.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/ElapsedFormatter.h"
#include "KVRIOLib/Utilities/KVRTimeFormatter.h"

#include <cmath>
#include <limits>

namespace {

QTextCharFormat whiteText()
{
    QTextCharFormat format;
    format.setForeground(QColor(Qt::white));
    return format;
}

// The number of leading characters drawn in the dimmed colour, and the colour
// of the last character.
struct Drawn {
    int dimmed = 0;
    QColor last;
};

// Counts from the left and stops at the first character of another colour, so a dimmed stretch
// later in the text is not seen. Callers that need just the last colour pass QColor(): an invalid
// colour equals no valid one, so the count stays 0. Empty text leaves last invalid.
Drawn drawn(const AttributedString &s, const QColor &dimmedColor)
{
    Drawn d;
    // The size test comes first so that formatAt is not asked for a position past the end when the
    // whole text is dimmed; the count then equals the text's length.
    while (d.dimmed < s.text.size() && s.formatAt(d.dimmed).foreground().color() == dimmedColor)
        ++d.dimmed;
    if (!s.text.isEmpty())
        d.last = s.formatAt(int(s.text.size()) - 1).foreground().color();
    return d;
}

} // namespace

TEST(KVRTimeFormatter, SetUpValues)
{
    const KVRTimeFormatter formatter;
    EXPECT_EQ(formatter.format(), KVRTimeFormatClockTenths);
    EXPECT_TRUE(formatter.dropFrame());
    EXPECT_DOUBLE_EQ(formatter.framesPerSeconds(), 29.97002997002997);
    EXPECT_TRUE(formatter.make0Lighter());
    EXPECT_FALSE(formatter.makeCountDownColor());
    EXPECT_TRUE(formatter.allowMoreThan24Hours());
    // 359819 is 99 × 3600 + 56 × 60 + 59, so with the default limits the largest clock text is
    // 99:56:59.
    EXPECT_EQ(formatter.maxForStringValue(), 359819.0);
    EXPECT_EQ(formatter.minForStringValue(), -359819.0);
    EXPECT_EQ(formatter.aboveMaxString(), QStringLiteral("--:--:--"));
    EXPECT_EQ(formatter.maximum(), std::nullopt);
    EXPECT_EQ(formatter.redColor(), Color::calibratedRGB(1, 0, 0, 1));
    EXPECT_EQ(formatter.orangeColor(), Color::calibratedRGB(1, 0.5, 0, 1));

    // The shared instance starts with a different format from a freshly constructed one. It is
    // read but not changed here, because a setting made on it would stay in place for other users
    // in the same process.
    KVRTimeFormatter &shared = KVRTimeFormatter::sharedTimeFormatter();
    EXPECT_EQ(&shared, &KVRTimeFormatter::sharedTimeFormatter());
    EXPECT_EQ(shared.format(), KVRTimeFormatClock);
}

TEST(KVRTimeFormatter, TextTable)
{
    struct Case {
        int32_t format;
        double value;
        const char *text;
        bool allowMoreThan24Hours = true;
    };
    // Whole-second formats cut the fraction (3725.99 ends in :05), while the tenths formats round
    // it (3725.46 ends in 05.5). With 24-hour wrapping, 90000 s is 25 h and reads 01:00:00. The
    // limits themselves still print; half a second beyond them gives the substitute. A negative
    // value keeps its sign even when the visible fields are zero, as -59 in hours and minutes
    // shows. An unknown format number gives empty text.
    const Case cases[] = {
        {KVRTimeFormatClock, -3725.4, "-01:02:05"},
        {KVRTimeFormatClock, 3725.99, "01:02:05"},
        {KVRTimeFormatClock, 90000, "01:00:00", false},
        {KVRTimeFormatClock, 90000, "25:00:00"},
        {KVRTimeFormatClock, 359819, "99:56:59"},
        {KVRTimeFormatClock, 359819.5, "--:--:--"},
        {KVRTimeFormatClock, -359819.5, "--:--:--"},
        {KVRTimeFormatClock, std::numeric_limits<double>::quiet_NaN(), "--:--:--"},
        {KVRTimeFormatClock, std::numeric_limits<double>::infinity(), "--:--:--"},
        {KVRTimeFormatMinutesTenths, 59.97, "00:60.0"}, // minutes first, then the seconds rounded
        {KVRTimeFormatMinutesTenths, 3725.4, "62:05.4"},
        {KVRTimeFormatMinutesTenths, -5.25, "-00:05.2"}, // printf's rounding of the exact binary value
        {KVRTimeFormatMinutesTenths, 5.75, "00:05.8"},
        {KVRTimeFormatClockTenths, 0.04, "00:00:00.0"},
        {KVRTimeFormatClockTenths, 3725.46, "01:02:05.5"},
        {KVRTimeFormatClockTenths, 0, "00:00:00.0"},
        {KVRTimeFormatTimecode, 60, "00:00:59;28"}, // 29.97 drop frame, no sign
        {KVRTimeFormatTimecode, -600, "00:10:00;00"},
        {KVRTimeFormatHoursMinutes, 5400, "01:30"},
        {KVRTimeFormatHoursMinutes, -59, "-00:00"},
        {7, 12, ""},
    };
    for (const Case &c : cases) {
        // A new formatter for each row keeps one row's settings out of the next.
        KVRTimeFormatter formatter;
        formatter.setFormat(c.format);
        formatter.setAllowMoreThan24Hours(c.allowMoreThan24Hours);
        EXPECT_EQ(formatter.stringForObjectValue(c.value), QString::fromLatin1(c.text))
            << "format " << c.format << " value " << c.value;
    }

    // From here a single formatter is changed step by step, and each check relies on the settings
    // made above it.
    KVRTimeFormatter formatter;
    formatter.setFormat(KVRTimeFormatClock);
    // Texts pass unchanged; integers format as numbers.
    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("LIVE")), QStringLiteral("LIVE"));
    EXPECT_EQ(formatter.stringForObjectValue(qint64(61)), QStringLiteral("00:01:01"));
    // Without limits, large values print instead of the substitute.
    formatter.setMaxForStringValue(std::nullopt);
    EXPECT_EQ(formatter.stringForObjectValue(360000.0), QStringLiteral("100:00:00"));
    formatter.setMinForStringValue(std::nullopt);
    formatter.setBelowMinString(QStringLiteral("NEG"));
    EXPECT_EQ(formatter.stringForObjectValue(-360000.0), QStringLiteral("-100:00:00"));
    // NaN takes the below-minimum text even though both limits are now removed, so the substitute
    // does not depend on a limit being set.
    EXPECT_EQ(formatter.stringForObjectValue(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NEG"));

    formatter.setFormat(KVRTimeFormatTimecode);
    formatter.setFramesPerSeconds(25);
    formatter.setDropFrame(false);
    // At a whole 25 frames per second without drop frame, 90000 s is exactly 25 hours, and the
    // hours run on past 24 because wrapping was not switched on.
    EXPECT_EQ(formatter.stringForObjectValue(90000.0), QStringLiteral("25:00:00:00"));
}

TEST(KVRTimeFormatter, TypedTextTable)
{
    struct Case {
        int32_t format;
        const char *typed;
        double seconds;
        double framesPerSecond = 30000.0 / 1001.0;
    };
    // Text that misses the format's pattern is reduced to its digits, padded on the right with
    // zeros for the fields the format lacks, and split into pairs from the right as hours,
    // minutes, seconds and frames. So "130" becomes 13000 in the clock format, which is 1 min 30
    // s, but 1300000 in hours and minutes, which is 1 h 30 min.
    const Case cases[] = {
        {KVRTimeFormatClock, "1:30", 90},      // no match: digits 130 + 00
        {KVRTimeFormatClock, "1:02:03", 3723},
        {KVRTimeFormatClock, "10203", 3723},   // 1020300: 1 h 2 min 3 s
        {KVRTimeFormatClock, "01.02.03", 3723}, // separators of any kind
        {KVRTimeFormatClock, "100:00:00", 360000},
        {KVRTimeFormatClock, "0:60:00", 3600}, // 60 doesn't match [0-5]?[0-9]: 06000 00 -> 60 min
        {KVRTimeFormatClock, "abc", 0},
        {KVRTimeFormatClock, "", 0},
        {KVRTimeFormatClock, "7", 7},          // "700": 7 s
        {KVRTimeFormatHoursMinutes, "130", 5400},
        {KVRTimeFormatHoursMinutes, "1:30", 5400},
        {KVRTimeFormatHoursMinutes, "25", 1500}, // "250000": 25 min
        {KVRTimeFormatTimecode, "00:00:01:12", 1.48, 25},
        {KVRTimeFormatTimecode, "112", 1.48, 25},       // 1 s 12 frames
        {KVRTimeFormatTimecode, "1:00:00;00", 3600, 25}, // ";" doesn't match: read as digits
        {KVRTimeFormatTimecode, "5", 0.2, 25},
    };
    for (const Case &c : cases) {
        KVRTimeFormatter formatter;
        formatter.setFormat(c.format);
        formatter.setFramesPerSeconds(c.framesPerSecond);
        QVariant value;
        // Text without digits also succeeds and yields 0, so a true result does not mean that a
        // time was typed.
        EXPECT_TRUE(formatter.getObjectValue(&value, QString::fromUtf8(c.typed))) << c.typed;
        EXPECT_NEAR(value.toDouble(), c.seconds, 1e-9) << "format " << c.format << " typed " << c.typed;
    }

    // Clamped to the range; formats without a reading answer NO with 0.
    KVRTimeFormatter formatter;
    formatter.setFormat(KVRTimeFormatClock);
    formatter.setMaximum(3600);
    formatter.setMinimum(10);
    // 2:00:00 is 7200 s and comes down to the maximum of 3600; "5" is 5 s and goes up to the
    // minimum of 10.
    EXPECT_EQ(formatter.doubleValueFromString(QStringLiteral("2:00:00")), 3600);
    EXPECT_EQ(formatter.doubleValueFromString(QStringLiteral("5")), 10);
    formatter.setFormat(KVRTimeFormatClockTenths);
    QVariant value;
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("1:00")));
    // The refused text still writes a value: the fallback 0 passes through the same clamp and
    // arrives as the minimum, 10.
    EXPECT_EQ(value.toDouble(), 10);
}

TEST(KVRTimeFormatter, DimmedLengthsAndCountDownColours)
{
    const QTextCharFormat defaults = whiteText();
    // Dimming keeps the base colour and lowers its alpha to 0.2. QColor comparison includes alpha,
    // so the expected colour has to be built from the same white as the default format.
    QColor dimmed(Qt::white);
    dimmed.setAlphaF(0.2f);
    const QColor red = Color::calibratedRGB(1, 0, 0).toQColor();
    const QColor orange = Color::calibratedRGB(1, 0.5, 0).toQColor();

    KVRTimeFormatter formatter;
    formatter.setFormat(KVRTimeFormatClock);
    struct Case {
        QVariant value;
        int dimmed;
    };
    // Dimming covers leading zeros and colons up to the first other character, so 3600 s loses
    // just the first 0 of 01:00:00. The substitute text is dimmed as a whole, although it holds no
    // zeros.
    const Case lengths[] = {
        {12.0, 6},       // 00:00:12: "00:00:" lighter
        {-12.0, 0},      // -00:00:12: the sign stops it
        {3600.0, 1},     // 01:00:00
        {0.0, 8},        // every character
        {400000.0, 8},   // the substitute text, whole
        {QStringLiteral("00:0x"), 4},
    };
    for (const Case &c : lengths) {
        const AttributedString text = formatter.attributedStringForObjectValue(c.value, defaults);
        EXPECT_EQ(drawn(text, dimmed).dimmed, c.dimmed) << text.text.toStdString();
        EXPECT_EQ(text.formatAt(int(text.text.size()) - 1).foreground().color(),
                  c.dimmed == text.text.size() ? dimmed : QColor(Qt::white))
            << text.text.toStdString();
    }

    formatter.setMake0Lighter(false);
    EXPECT_EQ(drawn(formatter.attributedStringForObjectValue(12.0, defaults), dimmed).dimmed, 0);

    // Zero dimming is still off from the step above, so the count-down colours are shown to work
    // without it. The minimum of 0 makes the later -5 fall below the floor.
    formatter.setMakeCountDownColor(true);
    formatter.setMinForStringValue(0.0);
    // Both thresholds are inclusive: up to 10 s is red, up to 30 s orange, and 45 s keeps the
    // default white.
    const struct {
        double seconds;
        QColor last;
    } countDown[] = {{8, red}, {10, red}, {25, orange}, {30, orange}, {45, QColor(Qt::white)}, {0, red}};
    for (const auto &c : countDown) {
        const AttributedString text = formatter.attributedStringForObjectValue(c.seconds, defaults);
        EXPECT_EQ(drawn(text, QColor()).last, c.last) << c.seconds;
        // Only the last three characters are coloured.
        EXPECT_EQ(text.formatAt(int(text.text.size()) - 4).foreground().color(), QColor(Qt::white)) << c.seconds;
    }
    // Below the floor: the substitute text, uncoloured.
    const AttributedString below = formatter.attributedStringForObjectValue(-5.0, defaults);
    EXPECT_EQ(below.text, QStringLiteral("--:--:--"));
    EXPECT_EQ(drawn(below, QColor()).last, QColor(Qt::white));
    // 3600 s has only one dimmed character: too short to colour.
    EXPECT_EQ(drawn(formatter.attributedStringForObjectValue(3600.0 + 5, defaults), QColor()).last,
              QColor(Qt::white));
}

TEST(KVRTimeFormatter, CharacterSetFilters)
{
    // The two filters are complements: on the same input one returns the digits and the other the
    // remainder, both in their original order.
    EXPECT_EQ(KVRTimeFormatter::stringKeepingCharactersFromCharacterSet(CharacterSet::decimalDigits(),
                                                                       QStringLiteral("01:a2;3")),
              QStringLiteral("0123"));
    EXPECT_EQ(KVRTimeFormatter::stringRemovingCharactersFromCharacterSet(CharacterSet::decimalDigits(),
                                                                        QStringLiteral("01:a2;3")),
              QStringLiteral(":a;"));
}

TEST(ElapsedFormatter, TextsAndFaintZeros)
{
    const ElapsedFormatter formatter;
    const QColor gray = Color::calibratedRGB(0.4, 0.4, 0.4).toQColor();
    QColor faint = gray;
    faint.setAlphaF(0.1f);

    // The faint run stops at 5, before the seconds, so even 0 s keeps "00" readable. 400000 s is
    // over 111 hours and gives a substitute with four groups, not the three used by the other
    // formatter. Negative input gets no sign: -5 shows 59 minutes and 55 seconds with the hours at
    // 0.
    const struct {
        double seconds;
        const char *text;
        int faint;
    } cases[] = {
        {59, "00:00:59", 5},
        {3600, "01:00:00", 1},
        {400000, "--:--:--:--", 0},
        {356400, "99:00:00", 0},
        {0, "00:00:00", 5},
        {600, "00:10:00", 3},
        {-5, "00:59:55", 3}, // each field out of range reads 0 on its own
        {std::numeric_limits<double>::quiet_NaN(), "00:00:00", 5},
    };
    for (const auto &c : cases) {
        // The default format passed in has no colour, so the gray found below comes from the
        // formatter itself.
        const AttributedString text = formatter.attributedStringForObjectValue(c.seconds, QTextCharFormat());
        EXPECT_EQ(text.text, QString::fromLatin1(c.text)) << c.seconds;
        EXPECT_EQ(drawn(text, faint).dimmed, c.faint) << c.seconds;
        EXPECT_EQ(text.formatAt(int(text.text.size()) - 1).foreground().color(), gray) << c.seconds;
    }
    QVariant value;
    // This formatter does not parse: even well-formed clock text is refused.
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("00:01:00")));
}
