/*
 * Checks exact rational media time: a 64-bit value over a 32-bit timescale, with an epoch, a
 * rounding flag and the special kinds invalid, indefinite and the two infinities. The tests go
 * from sums and products through rounding, conversion to and from seconds, and ordering, to the
 * stored forms. Two kinds of equality matter throughout: == compares the moment in time, so 1/25
 * equals 2/50, while expectFields pins the exact value and timescale. Where a result cannot be
 * held exactly, the tests expect either a rounded time that carries the flag or an infinity, not a
 * silently wrong number.
 */
#include <gtest/gtest.h>

#include <QVariant>

#include <cmath>
#include <limits>

#include "platform/MediaTime.h"

using platform::MediaTime;
using Rounding = MediaTime::Rounding;

namespace {

// Checks the stored fraction rather than the moment it stands for: 30030/30000 and 1001/1000 are
// equal under ==, but only one of them passes here. Epoch and rounding flag are not looked at, so
// tests that care about them check them separately.
void expectFields(const MediaTime &t, int64_t value, int32_t timescale)
{
    EXPECT_TRUE(t.isNumeric()) << t.toString().toStdString();
    EXPECT_EQ(t.value(), value) << t.toString().toStdString();
    EXPECT_EQ(t.timescale(), timescale) << t.toString().toStdString();
}

} // namespace

TEST(MediaTime, ThirtyNtscFramesLastExactlyOnePointZeroZeroOneSeconds)
{
    const MediaTime frame(1001, 30000);
    // Multiplying touches the value alone, 1001 × 30 = 30030, and leaves the fraction unreduced at
    // scale 30000.
    const MediaTime thirty = frame.multiply(30);
    expectFields(thirty, 30030, 30000);
    EXPECT_EQ(thirty, MediaTime(1001, 1000));
    EXPECT_FALSE(thirty.hasBeenRounded());

    // Summing frame by frame gives the same exact time, never a drift.
    MediaTime sum = MediaTime::zero();
    for (int i = 0; i < 30; ++i)
        sum += frame;
    EXPECT_EQ(sum, MediaTime(1001, 1000));
    EXPECT_FALSE(sum.hasBeenRounded());
}

TEST(MediaTime, SumsAcrossTimeScalesAreExact)
{
    // The sum takes the least common multiple of both scales: 1/25 becomes 2/50, and 2/50 + 1/50 =
    // 3/50. In the second sum below, 30000 is already a multiple of 25, so 1/25 becomes
    // 1200/30000.
    const MediaTime sum = MediaTime(1, 25) + MediaTime(1, 50);
    expectFields(sum, 3, 50);
    EXPECT_FALSE(sum.hasBeenRounded());

    // Least common multiple of the two scales.
    expectFields(MediaTime(1001, 30000) + MediaTime(1, 25), 1001 + 1200, 30000);
}

TEST(MediaTime, SumTableAcrossScales)
{
    // The first row needs a scale larger than both: 48000 and 30000 meet at 240000, giving 1 × 5
    // and 1001 × 8. The second shows that a zero sum keeps its scale of 2 instead of collapsing to
    // 0/1. The last lands exactly on the largest 64-bit value, which must still count as a number
    // and not as overflow.
    struct Case {
        MediaTime a, b;
        int64_t value;
        int32_t timescale;
    } cases[] = {
        {MediaTime(1, 48000), MediaTime(1001, 30000), 5 + 8008, 240000},
        {MediaTime(3, 2), MediaTime(-3, 2), 0, 2},
        {MediaTime(-1, 3), MediaTime(1, 7), -4, 21},
        {MediaTime(std::numeric_limits<int64_t>::max() - 1, 1), MediaTime(1, 1),
         std::numeric_limits<int64_t>::max(), 1},
    };
    for (const Case &c : cases)
        expectFields(c.a + c.b, c.value, c.timescale);
    EXPECT_EQ(MediaTime(5, 4) - MediaTime(1, 6), MediaTime(13, 12));
    // The same difference again, now by its fields: at scale 12 it is 15 - 2 = 13.
    expectFields(MediaTime(5, 4) - MediaTime(1, 6), 13, 12);
}

TEST(MediaTime, SumBeyondTheLargestScaleIsRoundedAndFlagged)
{
    // 1/999999937 and 1/999999929 (primes): their common multiple is far
    // above the largest scale, so the sum is rounded to nanoseconds.
    const MediaTime sum = MediaTime(1, 999999937) + MediaTime(1, 999999929);
    // Running out of scale costs precision, not validity: the sum stays numeric at the largest
    // scale. Each term is a hair over one nanosecond, so the total rounds to 2.
    EXPECT_TRUE(sum.isNumeric());
    EXPECT_EQ(sum.timescale(), MediaTime::kMaxTimescale);
    EXPECT_EQ(sum.value(), 2);
    EXPECT_TRUE(sum.hasBeenRounded());
    // The flag sticks through later exact arithmetic.
    EXPECT_TRUE((sum + MediaTime(1, 1)).hasBeenRounded());
}

TEST(MediaTime, OverflowBecomesInfinityOfItsSign)
{
    const MediaTime big(std::numeric_limits<int64_t>::max(), 1);
    EXPECT_TRUE((big + MediaTime(1, 1)).isPositiveInfinity());
    // The negated maximum sits one above the smallest 64-bit value, so subtracting 1 would still
    // fit; it takes 2 to go past the end.
    EXPECT_TRUE((-big - MediaTime(2, 1)).isNegativeInfinity());
    EXPECT_TRUE(big.multiply(2).isPositiveInfinity());
    EXPECT_TRUE(big.multiply(-2).isNegativeInfinity());
    // Intermediate products beyond 64 bits are fine when the result fits.
    expectFields(big.multiplyByRatio(3, 3), std::numeric_limits<int64_t>::max(), 1);
    // The largest value is odd, so half of it ends in .5 and rounds up, away from zero. Integer
    // division by 2 drops that half, hence the + 1.
    expectFields(big.multiplyByRatio(2, 4), std::numeric_limits<int64_t>::max() / 2 + 1, 1);
    // Going from scale 1 to scale 2 doubles the value, which no longer fits although the time
    // itself has not changed.
    EXPECT_TRUE(MediaTime(std::numeric_limits<int64_t>::max(), 1).convertScale(2).isPositiveInfinity());
}

TEST(MediaTime, SecondsRoundHalvesAwayFromZero)
{
    // Half a second at scale 1 lies exactly between 0 and 1. QuickTime rounding and the default
    // must both move it away from zero, on either side.
    expectFields(MediaTime::fromSeconds(0.5, 1, Rounding::QuickTime), 1, 1);
    expectFields(MediaTime::fromSeconds(-0.5, 1, Rounding::QuickTime), -1, 1);
    expectFields(MediaTime::fromSeconds(0.5, 1), 1, 1); // the default
    EXPECT_TRUE(MediaTime::fromSeconds(0.5, 1).hasBeenRounded());
    // 1.5 seconds at scale 2 is exactly 3/2, so nothing is rounded and the flag stays clear.
    EXPECT_FALSE(MediaTime::fromSeconds(1.5, 2).hasBeenRounded());
}

TEST(MediaTime, RoundingModesTable)
{
    // At scale 1 the expected value is simply the rounded number of seconds. Negative inputs tell
    // the modes apart: -2.7 goes to -2 both toward zero and toward positive infinity, while 2.2
    // goes to 3 only in the modes that move up. Whole inputs such as 3.0 must not move in any
    // direction.
    struct Case {
        double seconds;
        Rounding rounding;
        int64_t expected;
    } cases[] = {
        {2.5, Rounding::HalfAwayFromZero, 3},       {-2.5, Rounding::HalfAwayFromZero, -3},
        {2.4, Rounding::HalfAwayFromZero, 2},       {-2.6, Rounding::HalfAwayFromZero, -3},
        {2.7, Rounding::TowardZero, 2},             {-2.7, Rounding::TowardZero, -2},
        {2.2, Rounding::AwayFromZero, 3},           {-2.2, Rounding::AwayFromZero, -3},
        {2.2, Rounding::TowardPositiveInfinity, 3}, {-2.7, Rounding::TowardPositiveInfinity, -2},
        {2.7, Rounding::TowardNegativeInfinity, 2}, {-2.2, Rounding::TowardNegativeInfinity, -3},
        {3.0, Rounding::AwayFromZero, 3},           {-3.0, Rounding::TowardNegativeInfinity, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        expectFields(MediaTime::fromSeconds(c.seconds, 1, c.rounding), c.expected, 1);
    }

    // The same modes on exact rationals, converted to halves of a second.
    struct ScaleCase {
        MediaTime time;
        int32_t scale;
        Rounding rounding;
        int64_t expected;
    } scaleCases[] = {
        {MediaTime(3, 4), 2, Rounding::HalfAwayFromZero, 2},   // 1.5 → 2
        {MediaTime(-3, 4), 2, Rounding::HalfAwayFromZero, -2}, // -1.5 → -2
        {MediaTime(5, 8), 2, Rounding::HalfAwayFromZero, 1},   // 1.25 → 1
        {MediaTime(5, 8), 2, Rounding::AwayFromZero, 2},
        {MediaTime(-5, 8), 2, Rounding::AwayFromZero, -2},
        {MediaTime(-5, 8), 2, Rounding::TowardZero, -1},
        {MediaTime(-5, 8), 2, Rounding::TowardPositiveInfinity, -1},
        {MediaTime(-5, 8), 2, Rounding::TowardNegativeInfinity, -2},
        {MediaTime(5, 8), 2, Rounding::TowardPositiveInfinity, 2},
        {MediaTime(1001, 30000), 90000, Rounding::TowardZero, 3003}, // exact
    };
    for (const ScaleCase &c : scaleCases) {
        SCOPED_TRACE(c.time.toString().toStdString());
        const MediaTime converted = c.time.convertScale(c.scale, c.rounding);
        expectFields(converted, c.expected, c.scale);
        // The flag must be set exactly when the conversion moved the time: 1001/30000 becomes
        // 3003/90000, an equal time, and stays unflagged, while 3/4 becomes 2/2 and is flagged.
        EXPECT_EQ(converted.hasBeenRounded(), converted != c.time);
    }
}

TEST(MediaTime, SecondsOfSpecialTimes)
{
    EXPECT_DOUBLE_EQ(MediaTime(1001, 30000).seconds(), 1001.0 / 30000.0);
    EXPECT_TRUE(std::isinf(MediaTime::positiveInfinity().seconds()));
    EXPECT_LT(MediaTime::negativeInfinity().seconds(), 0);
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));

    // A time that cannot be built has two outcomes. NaN, or a timescale that is zero or negative,
    // gives an invalid time, while a number of seconds too large for 64 bits gives the infinity of
    // its sign.
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 25).isValid());
    EXPECT_TRUE(MediaTime::fromSeconds(HUGE_VAL, 25).isPositiveInfinity());
    EXPECT_TRUE(MediaTime::fromSeconds(-1e300, 25).isNegativeInfinity());
    EXPECT_FALSE(MediaTime::fromSeconds(1.0, 0).isValid());
    EXPECT_FALSE(MediaTime(1, 0).isValid());
    EXPECT_FALSE(MediaTime(1, -25).isValid());
}

TEST(MediaTime, ComparisonTable)
{
    const MediaTime inv = MediaTime::invalid();
    const MediaTime pinf = MediaTime::positiveInfinity();
    const MediaTime ninf = MediaTime::negativeInfinity();
    const MediaTime indef = MediaTime::indefinite();
    // The expected result is the sign of a compared with b. The pairs near the 64-bit limit cannot
    // be told apart through seconds(), since a double has too few digits to separate the maximum
    // from the maximum minus one; the comparison has to work on integers wider than 64 bits or an
    // equivalent.
    struct Case {
        MediaTime a, b;
        int expected;
    } cases[] = {
        {MediaTime(1, 25), MediaTime(2, 50), 0},
        {MediaTime(1001, 30000), MediaTime(1000, 30000), 1},
        {MediaTime(1001, 30000), MediaTime(1, 30), 1},
        {MediaTime(1000, 30000), MediaTime(1, 30), 0},
        {MediaTime(-1, 3), MediaTime(-1, 2), 1},
        {MediaTime(0, 1), MediaTime(0, 90000), 0},
        // Values whose cross products overflow 64 bits.
        {MediaTime(std::numeric_limits<int64_t>::max(), 1000000000),
         MediaTime(std::numeric_limits<int64_t>::max() - 1, 1000000000), 1},
        {MediaTime(std::numeric_limits<int64_t>::max(), 999999999),
         MediaTime(std::numeric_limits<int64_t>::max(), 1000000000), 1},
        {MediaTime(std::numeric_limits<int64_t>::min(), 1), MediaTime(std::numeric_limits<int64_t>::min(), 2), -1},
        // Order of the kinds: -inf < numbers < +inf < indefinite < invalid.
        {ninf, MediaTime(std::numeric_limits<int64_t>::min(), 1), -1},
        {pinf, MediaTime(std::numeric_limits<int64_t>::max(), 1), 1},
        {pinf, pinf, 0},
        {ninf, ninf, 0},
        {ninf, pinf, -1},
        {indef, pinf, 1},
        {indef, indef, 0},
        {inv, indef, 1},
        {inv, MediaTime(0, 1), 1},
        {inv, inv, 0},
        // Epochs order numbers before their values do.
        {MediaTime(5, 1, 0), MediaTime(1, 1, 1), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a.toString().toStdString() + " vs " + c.b.toString().toStdString());
        EXPECT_EQ(MediaTime::compare(c.a, c.b), c.expected);
        // Swapping the operands must flip the sign, and the operators below must agree with
        // compare(). That includes special times: unlike NaN, an invalid time equals itself, which
        // keeps this a total order fit for sorting.
        EXPECT_EQ(MediaTime::compare(c.b, c.a), -c.expected);
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a < c.b, c.expected < 0);
    }
}

TEST(MediaTime, SpecialTimesPropagateThroughArithmetic)
{
    const MediaTime inv = MediaTime::invalid();
    const MediaTime pinf = MediaTime::positiveInfinity();
    const MediaTime ninf = MediaTime::negativeInfinity();
    const MediaTime indef = MediaTime::indefinite();
    const MediaTime one(1, 1);

    // Invalid wins over every other kind, and indefinite wins over numbers. An infinity absorbs
    // numbers, but opposite infinities in a sum have no defined result and give indefinite.
    EXPECT_FALSE((inv + one).isValid());
    EXPECT_FALSE((inv + pinf).isValid());
    EXPECT_FALSE((indef - inv).isValid());
    EXPECT_TRUE((indef + one).isIndefinite());
    EXPECT_TRUE((pinf + one).isPositiveInfinity());
    EXPECT_TRUE((one - pinf).isNegativeInfinity());
    EXPECT_TRUE((one + ninf).isNegativeInfinity());
    EXPECT_TRUE((pinf + ninf).isIndefinite());
    EXPECT_TRUE((pinf - pinf).isIndefinite());
    EXPECT_TRUE((pinf - ninf).isPositiveInfinity());
    EXPECT_TRUE(pinf.multiply(-3).isNegativeInfinity());
    // Infinity times zero has no defined value, so it is indefinite, whereas a ratio with a zero
    // divisor is an outright invalid request.
    EXPECT_TRUE(pinf.multiply(0).isIndefinite());
    EXPECT_TRUE(ninf.multiplyByRatio(-1, 2).isPositiveInfinity());
    EXPECT_FALSE(one.multiplyByRatio(1, 0).isValid());
    EXPECT_TRUE(pinf.convertScale(90000).isPositiveInfinity());
    EXPECT_TRUE(ninf.absolute().isPositiveInfinity());
    // Times of different epochs cannot be summed.
    EXPECT_FALSE((MediaTime(1, 1, 0) + MediaTime(1, 1, 1)).isValid());
    expectFields(MediaTime(1, 1, 3) + MediaTime(1, 2, 3), 3, 2);
    // Matching epochs are carried into the result, not reset to 0.
    EXPECT_EQ((MediaTime(1, 1, 3) + MediaTime(1, 2, 3)).epoch(), 3);

    EXPECT_EQ(MediaTime::minimum(MediaTime(1, 25), MediaTime(1, 30)), MediaTime(1, 30));
    EXPECT_EQ(MediaTime::maximum(MediaTime(1, 25), pinf), pinf);
    EXPECT_EQ(MediaTime::minimum(ninf, MediaTime(1, 30)), ninf);
    // Invalid sorts above the numbers, so picking the smaller operand by compare() alone would
    // return 1/30 here. Both functions must instead pass an invalid operand on, whichever side it
    // is on.
    EXPECT_FALSE(MediaTime::minimum(inv, MediaTime(1, 30)).isValid());
    EXPECT_FALSE(MediaTime::maximum(MediaTime(1, 30), inv).isValid());
}

TEST(MediaTime, MultiplyByRatioRoundsAsAsked)
{
    // 1001/30000 × 48000 / 1001 → 1600/30000 exactly.
    expectFields(MediaTime(1001, 30000).multiplyByRatio(48000, 1001), 48000, 30000);
    // Only the value is scaled and the timescale of 3 stays: 10 × 1 / 4 = 2.5, which the default
    // mode takes to 3. With a divisor of -4 the quotient is -2.5, and the rounding follows the
    // sign of the quotient.
    expectFields(MediaTime(10, 3).multiplyByRatio(1, 4), 3, 3);      // 2.5 → 3
    expectFields(MediaTime(-10, 3).multiplyByRatio(1, 4), -3, 3);    // -2.5 → -3
    expectFields(MediaTime(10, 3).multiplyByRatio(1, -4), -3, 3);    // negative divisor
    expectFields(MediaTime(10, 3).multiplyByRatio(1, 4, Rounding::TowardZero), 2, 3);
    EXPECT_TRUE(MediaTime(10, 3).multiplyByRatio(1, 4).hasBeenRounded());
    EXPECT_FALSE(MediaTime(12, 3).multiplyByRatio(1, 4).hasBeenRounded());
}

TEST(MediaTime, TravelsInVariantsAndStoredForms)
{
    const MediaTime frame(1001, 30000);
    QVariantMap info;
    info.insert(QStringLiteral("pts"), QVariant::fromValue(frame));
    const QVariant back = info.value(QStringLiteral("pts"));
    ASSERT_TRUE(back.canConvert<MediaTime>());
    // isIdenticalTo is used because == would also accept the same moment written at another scale,
    // which would hide a changed value or timescale.
    EXPECT_TRUE(back.value<MediaTime>().isIdenticalTo(frame));

    // The samples cover a plain time, special kinds, a nonzero epoch and a rounded time, so each
    // part of the state has to survive the round trip through the map.
    for (const MediaTime &t : {frame, MediaTime::invalid(), MediaTime::positiveInfinity(),
                               MediaTime::indefinite(), MediaTime(-7, 9, 42),
                               MediaTime::fromSeconds(0.5, 1)}) {
        EXPECT_TRUE(MediaTime::fromVariantMap(t.toVariantMap()).isIdenticalTo(t)) << t.toString().toStdString();
    }
    // Damaged stored forms read as invalid, never as a made-up time.
    EXPECT_FALSE(MediaTime::fromVariantMap({}).isValid());
    EXPECT_FALSE(MediaTime::fromVariantMap({{"value", "x"}, {"timescale", 25}, {"flags", 1}}).isValid());
    EXPECT_FALSE(MediaTime::fromVariantMap({{"value", 1}, {"timescale", 0}, {"flags", 1}}).isValid());
    // Value and timescale are ordinary here, so the combination of flag bits alone must cause the
    // refusal.
    EXPECT_FALSE(MediaTime::fromVariantMap({{"value", 1}, {"timescale", 25}, {"flags", 1 | 4 | 8}}).isValid());
    // The timescale does not fit 32 bits and must be refused rather than cut down to its low bits.
    EXPECT_FALSE(
        MediaTime::fromVariantMap({{"value", 1}, {"timescale", qint64(1) << 40}, {"flags", 1}}).isValid());
}
