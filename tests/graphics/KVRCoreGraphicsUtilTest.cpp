// The text forms of stroke settings: dash patterns both ways, and the cap
// and join words with their fallbacks.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCoreGraphicsUtil.h"

#include <gtest/gtest.h>

using vantelo::test::StderrCapture;
using Pattern = KVRCoreGraphicsUtil::Pattern;

// Checks the conversions between stroke settings and their text, in both directions. Dash patterns
// are written with their trailing zeros cut and then read back, and a second test feeds the reader
// texts that the writer would not produce. Cap and join words are matched against the integers 0
// to 2, with separate fallbacks for unknown input.
TEST(KVRCoreGraphicsUtilTest, PatternTextDropsTrailingZerosKeepsInnerOnesAndReadsBack)
{
    struct Case {
        Pattern values;
        uint64_t count;
        QString text;
        uint64_t countRead;
    };
    // In the first row the three zeros after 4 are cut but the zero between 2 and 4 stays, which
    // gives three values. A pattern with nothing left is written as "0" and reads back with a
    // count of 0.
    const Case cases[] = {
        {{2, 0, 4, 0, 0, 0}, 6, QStringLiteral("2.0-0.0-4.0"), 3},
        {{5, 3, 1, 3, 0, 0}, 6, QStringLiteral("5.0-3.0-1.0-3.0"), 4},
        {{7.5, 0, 0, 0, 0, 0}, 6, QStringLiteral("7.5"), 1},
        {{0, 0, 0, 0, 0, 0}, 6, QStringLiteral("0"), 0},
        {{3, 4, 5, 0, 0, 0}, 2, QStringLiteral("3.0-4.0"), 2}, // only the first count values
        {{3, 4, 5, 0, 0, 0}, 0, QStringLiteral("0"), 0},
        {{1, 2, 3, 4, 5, 6}, 6, QStringLiteral("1.0-2.0-3.0-4.0-5.0-6.0"), 6},
    };
    for (const Case &each : cases) {
        const QString text = KVRCoreGraphicsUtil::strokePatternStringWithPattern(each.values.data(), each.count);
        EXPECT_EQ(text, each.text);
        Pattern read{};
        // Starting at 99, a count no row expects, shows that the reader writes the count even when
        // the answer is 0.
        uint64_t count = 99;
        KVRCoreGraphicsUtil::patternFromString(text, &read, &count);
        EXPECT_EQ(count, each.countRead) << text.toStdString();
        for (size_t i = 0; i < each.countRead; ++i)
            EXPECT_EQ(read[i], each.values[i]) << text.toStdString() << " value " << i;
    }
}

TEST(KVRCoreGraphicsUtilTest, PatternReadingTakesSixPiecesAndClearsTheRest)
{
    struct Case {
        QString text;
        Pattern expected;
        uint64_t count;
    };
    // A seventh piece is ignored. An unreadable piece becomes 0 and keeps its place, so "3-x-2"
    // has three values, while "abc" leaves only zeros and counts as none.
    const Case cases[] = {
        {QStringLiteral("7.5"), {7.5, 0, 0, 0, 0, 0}, 1},
        {QStringLiteral("1-2-3-4-5-6-7"), {1, 2, 3, 4, 5, 6}, 6},
        {QStringLiteral("4-0-2"), {4, 0, 2, 0, 0, 0}, 3},
        {QStringLiteral("0"), {0, 0, 0, 0, 0, 0}, 0},
        {QStringLiteral("abc"), {0, 0, 0, 0, 0, 0}, 0},
        {QStringLiteral(""), {0, 0, 0, 0, 0, 0}, 0},
        {QStringLiteral("3-x-2"), {3, 0, 2, 0, 0, 0}, 3},
    };
    for (const Case &each : cases) {
        Pattern read;
        read.fill(9.0); // every slot is written
        uint64_t count = 99;
        KVRCoreGraphicsUtil::patternFromString(each.text, &read, &count);
        EXPECT_EQ(read, each.expected) << each.text.toStdString();
        EXPECT_EQ(count, each.count) << each.text.toStdString();
    }
}

TEST(KVRCoreGraphicsUtilTest, CapAndJoinWordsBothWaysWithTheirOwnFallbacks)
{
    const QStringList caps{QStringLiteral("LineCapButt"), QStringLiteral("LineCapRound"), QStringLiteral("LineCapSquare")};
    const QStringList joins{QStringLiteral("LineJoinMiter"), QStringLiteral("LineJoinRound"),
                            QStringLiteral("LineJoinBevel")};
    // The position of a word in its list is its integer value, so one loop covers both directions.
    for (int value = 0; value < 3; ++value) {
        EXPECT_EQ(KVRCoreGraphicsUtil::stringFromCGLineCap(value), caps[value]);
        EXPECT_EQ(KVRCoreGraphicsUtil::lineCapFromString(caps[value]), value);
        EXPECT_EQ(KVRCoreGraphicsUtil::stringFromCGLineJoin(value), joins[value]);
        EXPECT_EQ(KVRCoreGraphicsUtil::lineJoinFromString(joins[value]), value);
    }
    // Integers outside 0 to 2 give a readable text instead of a word, and that differs for caps
    // and joins.
    EXPECT_EQ(KVRCoreGraphicsUtil::stringFromCGLineCap(3), QStringLiteral("Invalid Line Cap"));
    EXPECT_EQ(KVRCoreGraphicsUtil::stringFromCGLineJoin(-1), QStringLiteral("Invalid Line Join"));

    StderrCapture console;
    // Unknown caps fall back to butt, unknown joins to round.
    EXPECT_EQ(KVRCoreGraphicsUtil::lineCapFromString(QStringLiteral("LineJoinRound")), 0);
    // A null string counts as unknown too. The fallback is 1, not the 0 used for caps.
    EXPECT_EQ(KVRCoreGraphicsUtil::lineJoinFromString(QString()), 1);
    EXPECT_EQ(console.lines(), QStringList({QStringLiteral("invalid Line Cap"), QStringLiteral("invalid Line Join")}));
}
