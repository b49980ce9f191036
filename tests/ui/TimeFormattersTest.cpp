/*
 * Checks the text, colour and dimming that CountdownFormatter and TimecodeFormatter give for times
 * in seconds, and whether a text can be turned back into a value. Both return an AttributedString,
 * whose leading run of unimportant characters is drawn faint; dimmedCount measures that run. The
 * countdown also changes hue as the time runs low and refuses to parse, while the timecode depends
 * on frame rate and drop-frame setting and does parse.
 */
#include <gtest/gtest.h>

#include "ui/CountdownFormatter.h"
#include "ui/TimecodeFormatter.h"

#include <QColor>

namespace {

enum class Hue { Red, Orange, Grey };

QColor colourOf(Hue hue)
{
    switch (hue) {
    case Hue::Red:
        return QColor::fromRgbF(1, 0, 0);
    case Hue::Orange:
        return QColor::fromRgbF(1, 0.5f, 0);
    // Grey leaves the switch for the return below it, so the function has a result on every path.
    case Hue::Grey:
        break;
    }
    return QColor::fromRgbF(0.4f, 0.4f, 0.4f);
}

// QColor keeps its channels as 16-bit integers, so a value such as 0.5 does not come back exactly;
// hence the tolerance. Alpha is left out, as dimmedCount deals with it.
bool sameRgb(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 0.01 && std::abs(a.greenF() - b.greenF()) < 0.01
        && std::abs(a.blueF() - b.blueF()) < 0.01;
}

// The number of leading characters drawn at alpha 0.1.
int dimmedCount(const AttributedString &text)
{
    int count = 0;
    while (count < text.text.size() && text.formatAt(count).foreground().color().alphaF() < 0.2)
        ++count;
    // A faint character after the first bright one would not be counted above, so it is made to
    // fail here: the dimmed part must be one unbroken run at the start.
    for (int rest = count; rest < text.text.size(); ++rest)
        EXPECT_GT(text.formatAt(rest).foreground().color().alphaF(), 0.9) << "character " << rest;
    return count;
}

} // namespace

TEST(CountdownFormatter, TextColourAndDimmingOfEachValue)
{
    struct Case {
        QVariant value;
        QString text;
        Hue hue;
        int dimmed;
    };
    // Red covers values above 0 and below 10, orange starts at exactly 10, and 30 is grey again.
    // Separators count as dimmed characters: "00:01:05" has "00:0" before its first significant
    // digit, which makes 4. The count stops at 5 of 8, so ":SS" stays bright even at zero. 356400
    // is 99 * 3600, the last value shown before the dashes.
    const Case cases[] = {
        {-5.7, QStringLiteral("00:00:05"), Hue::Grey, 5},
        {0.4, QStringLiteral("00:00:00"), Hue::Red, 5},
        {0.0, QStringLiteral("00:00:00"), Hue::Grey, 5},
        {9.99, QStringLiteral("00:00:09"), Hue::Red, 5}, // seconds are never rounded up
        {10.0, QStringLiteral("00:00:10"), Hue::Orange, 5},
        {12.0, QStringLiteral("00:00:12"), Hue::Orange, 5},
        {30.0, QStringLiteral("00:00:30"), Hue::Grey, 5},
        {65.0, QStringLiteral("00:01:05"), Hue::Grey, 4},
        {3600.0, QStringLiteral("01:00:00"), Hue::Grey, 1},
        {356400.0, QStringLiteral("99:00:00"), Hue::Grey, 0},
        {356401.0, QStringLiteral("--:--:--"), Hue::Grey, 0},
        {QStringLiteral("12"), QStringLiteral("00:00:00"), Hue::Grey, 5}, // not a number
    };
    const CountdownFormatter formatter;
    QTextCharFormat defaults;
    defaults.setFontWeight(QFont::Bold);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(formatter.stringForObjectValue(c.value), c.text);
        const AttributedString attributed = formatter.attributedStringForObjectValue(c.value, defaults);
        EXPECT_EQ(attributed.text, c.text);
        EXPECT_EQ(dimmedCount(attributed), c.dimmed);
        // No row dims more than 5 of the 8 characters, so the last one carries the full hue.
        const QTextCharFormat last = attributed.formatAt(int(c.text.size()) - 1);
        EXPECT_TRUE(sameRgb(last.foreground().color(), colourOf(c.hue))) << last.foreground().color().name().toStdString();
        EXPECT_EQ(last.fontWeight(), QFont::Bold); // the defaults are kept
    }
}

TEST(CountdownFormatter, ATextIsNeverReadBack)
{
    const CountdownFormatter formatter;
    // Starts at 7 so that a write by the failing call would show.
    QVariant value = 7;
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("00:00:05")));
    EXPECT_EQ(value, QVariant(7));
}

TEST(TimecodeFormatter, TextDimmingAndReadingBack)
{
    QTextCharFormat defaults;
    defaults.setForeground(QColor(Qt::white));

    TimecodeFormatter formatter(25, false);
    // All zeros keeps its last four characters.
    AttributedString zero = formatter.attributedStringWithSeconds(defaults, 0);
    EXPECT_EQ(zero.text, QStringLiteral("00:00:00:00"));
    EXPECT_EQ(dimmedCount(zero), 7);

    AttributedString some = formatter.attributedStringWithSeconds(defaults, 65.48); // 65 s + 12 frames
    EXPECT_EQ(some.text, QStringLiteral("00:01:05:12"));
    EXPECT_EQ(dimmedCount(some), 4);

    // A drop-frame text stops the count at the ";".
    formatter.setFramesPerSecond(30000.0 / 1001.0);
    // Rate and flag change on a formatter already in use, so its next text must follow the new
    // settings, not those given to the constructor.
    formatter.setDropFrame(true);
    AttributedString dropFrame = formatter.attributedStringWithSeconds(defaults, 0);
    EXPECT_EQ(dropFrame.text, QStringLiteral("00:00:00;00"));
    EXPECT_EQ(dimmedCount(dropFrame), 8);

    TimecodeFormatter reader(25, false);
    QVariant seconds;
    EXPECT_TRUE(reader.getObjectValue(&seconds, QStringLiteral("00:01:05:12")));
    // 12 frames at 25 per second are 0.48 s, added to 65 s; the sum is floating point, hence the
    // tolerance.
    EXPECT_NEAR(seconds.toDouble(), 65.48, 1e-9);
    EXPECT_EQ(reader.stringForObjectValue(3600.0), QStringLiteral("01:00:00:00"));
}
