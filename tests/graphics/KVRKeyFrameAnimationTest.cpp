// Key-frame animations: values between keys with each timing curve, the
// kinds of values mixed, invalid creations and added keys.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"

#include <gtest/gtest.h>

using vantelo::test::StderrCapture;

namespace {

// The start of the console line only; the tests compare it with startsWith, so what follows it is
// free.
const QString kInvalidNote = QStringLiteral("invalid keyFrame Animation initialisation");
const QString kColorSpaceNote = QStringLiteral("animation using != color space not yet available");

// Evaluates the animation and unwraps a number. If the variant holds another kind, the failure is
// recorded with the time and -1.0 is returned, a value no test here expects, so the caller's
// comparison fails as well.
double numberAt(const KVRKeyFrameAnimation &animation, double time)
{
    const KVRAnimationValue value = animation.valueAtTime(time);
    const double *number = std::get_if<double>(&value);
    EXPECT_NE(number, nullptr) << "no number at " << time;
    return number ? *number : -1.0;
}

// Wraps plain numbers into animation values under the fixed key "opacity". Leaving out timing
// passes an empty optional, which is not the same as an empty list. The result is null when create
// refuses the input, so callers assert it before use.
std::shared_ptr<KVRKeyFrameAnimation> numbers(const QList<double> &times, const QList<double> &values,
                                              const std::optional<QList<int>> &timing = {})
{
    QList<KVRAnimationValue> keyValues;
    for (double value : values)
        keyValues.append(value);
    return KVRKeyFrameAnimation::create(QStringLiteral("opacity"), times, keyValues, timing);
}

} // namespace

TEST(KeyFrameAnimation, NumbersFollowTheSegmentsTimingCurve)
{
    struct Case {
        int timing;
        double time;
        double expected;
    };
    // With r = 0.75 the expected numbers are r * r = 0.5625 for ease in, 1 - (1 - r) * (1 - r) =
    // 0.9375 for ease out, and 3r² - 2r³ = 1.6875 - 0.84375 = 0.84375 for both. At 0.5 s, r = 0.25
    // gives 0.1875 - 0.03125 = 0.15625.
    const Case cases[] = {
        // Keys 0 and 2, values 0 and 1: r = 0.75 at 1.5 s.
        {KVRKeyFrameAnimation::Linear, 1.5, 0.75},
        {KVRKeyFrameAnimation::EaseIn, 1.5, 0.5625},
        {KVRKeyFrameAnimation::EaseOut, 1.5, 0.9375},
        {KVRKeyFrameAnimation::EaseInEaseOut, 1.5, 0.84375},
        {KVRKeyFrameAnimation::Linear, 0.5, 0.25},
        {KVRKeyFrameAnimation::EaseInEaseOut, 0.5, 0.15625},
        {7, 1.5, 0.75}, // an unknown curve is linear
        // Before the first key the first value, from the last key on the last.
        {KVRKeyFrameAnimation::EaseIn, -1.0, 0.0},
        {KVRKeyFrameAnimation::EaseIn, 0.0, 0.0},
        {KVRKeyFrameAnimation::EaseOut, 2.0, 1.0},
        {KVRKeyFrameAnimation::EaseOut, 5.0, 1.0},
    };
    for (const Case &c : cases) {
        // Two keys make one segment, so the list holds exactly one timing function.
        const auto animation = numbers({0.0, 2.0}, {0.0, 1.0}, QList<int>{c.timing});
        ASSERT_TRUE(animation);
        EXPECT_DOUBLE_EQ(numberAt(*animation, c.time), c.expected) << "timing " << c.timing << " at " << c.time;
    }
}

TEST(KeyFrameAnimation, CreationStoresTheKeysAndDefaultsToLinearSegments)
{
    const auto animation = numbers({1.0, 2.0, 4.0}, {10.0, 20.0, 0.0});
    ASSERT_TRUE(animation);
    EXPECT_EQ(animation->key(), QStringLiteral("opacity"));
    EXPECT_EQ(animation->keyTimes(), (QList<double>{1.0, 2.0, 4.0}));
    // Three keys have two segments between them, hence two functions, both 0 for linear.
    EXPECT_EQ(animation->timingFunctions(), (QList<int>{0, 0}));
    EXPECT_EQ(animation->beginTime(), 1.0);
    // Measured from the first key and not from zero: 4 - 1 = 3.
    EXPECT_EQ(animation->duration(), 3.0);
    EXPECT_EQ(animation->repeatCount(), 1u);
    // Time 3 is half way through the segment from 2 to 4, so 20 falling to 0 gives 10. Times are
    // absolute and not counted from beginTime.
    EXPECT_DOUBLE_EQ(numberAt(*animation, 3.0), 10.0);
    // Times are printed with two decimals and values in short form, each followed by two tabs, the
    // last one included. Only the text from the key onwards is compared.
    EXPECT_TRUE(animation->description().contains(QStringLiteral(" opacity\nTimes:\t1.00\t\t2.00\t\t4.00\t\t\nValues:\t10\t\t20\t\t0\t\t")))
        << animation->description().toStdString();
}

TEST(KeyFrameAnimation, EqualKeyTimesStartTheLaterSegment)
{
    // Keys 0, 1, 1, 2 with values A, B, C, D: time 1 is in the segment from C
    // to D, at ratio 0.
    const auto animation = numbers({0.0, 1.0, 1.0, 2.0}, {10.0, 20.0, 30.0, 40.0});
    ASSERT_TRUE(animation);
    EXPECT_DOUBLE_EQ(numberAt(*animation, 1.0), 30.0);
    // The segment from 1 to 1 has no length, and a ratio inside it would divide by zero. The times
    // on either side use the outer segments: 10 to 20 gives 15, and 30 to 40 gives 35.
    EXPECT_DOUBLE_EQ(numberAt(*animation, 0.5), 15.0);
    EXPECT_DOUBLE_EQ(numberAt(*animation, 1.5), 35.0);
}

TEST(KeyFrameAnimation, AfterTheLastKeyWhileStillRunningTheLastValueHolds)
{
    // Two repeats of a one-second animation: between 1 and 2 s no segment
    // holds the time; the animation rests on its last value.
    const auto animation = numbers({0.0, 1.0}, {0.0, 8.0});
    ASSERT_TRUE(animation);
    animation->setRepeatCount(2);
    EXPECT_DOUBLE_EQ(numberAt(*animation, 1.5), 8.0);
    // Inside the first run the keys are used as usual: a quarter of 8 is 2.
    EXPECT_DOUBLE_EQ(numberAt(*animation, 0.25), 2.0);
}

TEST(KeyFrameAnimation, PositionsAndRectanglesMixComponentByComponent)
{
    const auto position = KVRKeyFrameAnimation::create(QStringLiteral("position"), {0.0, 2.0},
                                                       {KVRPosition(0, 0, 1), KVRPosition(100, -50, 1)});
    ASSERT_TRUE(position);
    // A quarter of the way from key 0 to key 2: 100 * 0.25 = 25 and -50 * 0.25 = -12.5, while z is
    // 1 at both ends and stays so.
    const KVRAnimationValue at = position->valueAtTime(0.5);
    ASSERT_TRUE(std::holds_alternative<KVRPosition>(at));
    EXPECT_EQ(std::get<KVRPosition>(at), KVRPosition(25, -12.5, 1));

    const auto box = KVRKeyFrameAnimation::create(QStringLiteral("scissorBox"), {0.0, 4.0},
                                                  {KVRRect(QRectF(0, 0, 10, 20)), KVRRect(QRectF(100, 50, 30, 40))});
    ASSERT_TRUE(box);
    // Again a ratio of 0.25, applied to origin and size alike: the width goes from 10 towards 30
    // and reaches 15, the height from 20 towards 40 and reaches 25.
    const KVRAnimationValue rect = box->valueAtTime(1.0);
    ASSERT_TRUE(std::holds_alternative<KVRRect>(rect));
    EXPECT_EQ(std::get<KVRRect>(rect), KVRRect(QRectF(25, 12.5, 15, 25)));
}

TEST(KeyFrameAnimation, ValuesOfDifferentKindsMixToNothing)
{
    // Serves only as an object to call valueForRatio on; the two values to mix are passed in, so
    // its own keys play no part.
    const auto animation = numbers({0.0, 1.0}, {0.0, 1.0});
    ASSERT_TRUE(animation);
    struct Case {
        KVRAnimationValue a;
        KVRAnimationValue b;
    };
    const Case cases[] = {
        {1.0, KVRPosition(1, 2, 3)},
        {KVRPosition(), KVRRect(QRectF(0, 0, 1, 1))},
        {KVRRect(QRectF(0, 0, 1, 1)), 2.0},
        {std::monostate{}, 2.0},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(std::holds_alternative<std::monostate>(animation->valueForRatio(0.5, c.a, c.b)))
            << describeAnimationValue(c.a).toStdString() << " / " << describeAnimationValue(c.b).toStdString();
}

TEST(KeyFrameAnimation, ColoursMixInOneSpaceAndSwitchHalfWayBetweenSpaces)
{
    // Alpha runs from 0 to 1 here as well, so the half-way colour must have alpha 0.5 like any
    // other component.
    const auto same = KVRKeyFrameAnimation::create(
        QStringLiteral("color"), {0.0, 1.0},
        {Color::calibratedRGB(0.0, 0.0, 0.0, 0.0), Color::calibratedRGB(1.0, 0.5, 0.0, 1.0)});
    ASSERT_TRUE(same);
    {
        StderrCapture console;
        const KVRAnimationValue mixed = same->valueAtTime(0.5);
        ASSERT_TRUE(std::holds_alternative<Color>(mixed));
        EXPECT_EQ(std::get<Color>(mixed), Color::calibratedRGB(0.5, 0.25, 0.0, 0.5));
        EXPECT_EQ(console.count(kColorSpaceNote), 0);
    }

    const Color red = Color::calibratedRGB(1.0, 0.0, 0.0);
    // Red is calibrated and blue is device RGB, which is what makes the pair unmixable, not the
    // difference in colour.
    const Color blue = Color::deviceRGB(0.0, 0.0, 1.0);
    const auto spaces = KVRKeyFrameAnimation::create(QStringLiteral("color"), {0.0, 1.0}, {red, blue});
    ASSERT_TRUE(spaces);
    StderrCapture console;
    // Times 0.4 and 0.6 lie on either side of the switch, so one gives the first colour unchanged
    // and the other the second. The exact half is not pinned down.
    const KVRAnimationValue before = spaces->valueAtTime(0.4);
    const KVRAnimationValue after = spaces->valueAtTime(0.6);
    EXPECT_EQ(console.count(kColorSpaceNote), 2) << "one note per evaluation";
    ASSERT_TRUE(std::holds_alternative<Color>(before));
    ASSERT_TRUE(std::holds_alternative<Color>(after));
    EXPECT_EQ(std::get<Color>(before), red);
    EXPECT_EQ(std::get<Color>(after), blue);
}

TEST(KeyFrameAnimation, InvalidCreationsGiveNothingWithANote)
{
    struct Case {
        const char *what;
        QString key;
        QList<double> times;
        QList<KVRAnimationValue> values;
        std::optional<QList<int>> timing;
    };
    const QString key = QStringLiteral("opacity");
    // Each row breaks one rule: at least two keys, as many values as times, a key name, and one
    // timing function fewer than there are keys.
    const Case cases[] = {
        {"one key", key, {0.0}, {1.0}, {}},
        {"three keys, three timing functions", key, {0.0, 1.0, 2.0}, {0.0, 1.0, 0.0}, QList<int>{0, 1, 2}},
        {"counts differ", key, {0.0, 1.0, 2.0}, {0.0, 1.0}, {}},
        {"no key", QString(), {0.0, 1.0}, {0.0, 1.0}, {}},
        {"no keys at all", key, {}, {}, {}},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so the single line expected below belongs to this creation
        // alone.
        StderrCapture console;
        EXPECT_EQ(KVRKeyFrameAnimation::create(c.key, c.times, c.values, c.timing), nullptr) << c.what;
        const QStringList lines = console.lines();
        // Must be a fatal check, because first() on an empty list below would be invalid.
        ASSERT_EQ(lines.size(), 1) << c.what;
        EXPECT_TRUE(lines.first().startsWith(kInvalidNote)) << lines.first().toStdString();
    }
    StderrCapture console;
    // The same three keys as in the refused case, now with two timing functions: accepted, and
    // silent on the console.
    const auto valid = numbers({0.0, 1.0, 2.0}, {0.0, 1.0, 0.0}, QList<int>{1, 2});
    EXPECT_TRUE(valid);
    EXPECT_TRUE(console.lines().isEmpty());
}

TEST(KeyFrameAnimation, AddedKeysExtendTheAnimation)
{
    const auto animation = numbers({0.0, 1.0}, {0.0, 1.0}, QList<int>{KVRKeyFrameAnimation::EaseIn});
    ASSERT_TRUE(animation);

    // The value comes first and the time second, the reverse of create: this is value 3 at time 4.
    animation->addKeyValue(3.0, 4.0);
    EXPECT_EQ(animation->keyTimes(), (QList<double>{0.0, 1.0, 4.0}));
    EXPECT_EQ(animation->duration(), 4.0);
    EXPECT_EQ(animation->beginTime(), 0.0);
    // The new linear function goes in at the front.
    EXPECT_EQ(animation->timingFunctions(), (QList<int>{KVRKeyFrameAnimation::Linear, KVRKeyFrameAnimation::EaseIn}));
    EXPECT_DOUBLE_EQ(numberAt(*animation, 4.0), 3.0);
    // The insertion at the front moved ease in to the segment from 1 to 4. At 2.5 s r is 0.5, and
    // its square 0.25 of the step from 1 to 3 gives 1.5.
    EXPECT_DOUBLE_EQ(numberAt(*animation, 2.5), 1.0 + 2.0 * 0.25); // ease in at r = 0.5

    // A key at an existing time goes after it.
    animation->addKeyValue(9.0, 1.0);
    EXPECT_EQ(animation->keyTimes(), (QList<double>{0.0, 1.0, 1.0, 4.0}));
    ASSERT_EQ(animation->keyValues().size(), 4);
    // Index 2 is the later of the two keys at time 1; the older value stays at index 1.
    EXPECT_EQ(std::get<double>(animation->keyValues()[2]), 9.0);

    // Pairs in order; nothing when the counts differ.
    animation->addKeyValues({5.0}, {6.0, 7.0});
    EXPECT_EQ(animation->keyTimes().size(), 4);
    // Values first again: 5 belongs to time 6 and 6 to time 5. The pairs arrive out of time order
    // and are still stored sorted, which is why time 6 gives 5 below.
    animation->addKeyValues({5.0, 6.0}, {6.0, 5.0});
    EXPECT_EQ(animation->keyTimes(), (QList<double>{0.0, 1.0, 1.0, 4.0, 5.0, 6.0}));
    EXPECT_EQ(animation->duration(), 6.0);
    // Six keys need five functions, so each added key brought one with it.
    EXPECT_EQ(animation->timingFunctions().size(), 5);
    EXPECT_DOUBLE_EQ(numberAt(*animation, 6.0), 5.0);
}

TEST(KeyFrameAnimation, ValueDescriptions)
{
    const KVRPosition position(1, 2.5, 3);
    const QString text = position.description();
    // The text contains an address that differs from run to run, so only its start and its end can
    // be compared.
    EXPECT_TRUE(text.startsWith(QStringLiteral("<KVRPosition: 0x"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("> x:1.000000 y:2.500000  z:3.000000"))) << text.toStdString();
    // A default position has z = 1, not 0.
    EXPECT_EQ(KVRPosition(), KVRPosition(0, 0, 1));
    EXPECT_EQ(KVRRect::rectFromCGRect(QRectF(1, 2, 3, 4)).rectValue(), QRectF(1, 2, 3, 4));
}
