/*
 * Checks the colours and gradients of KVRBlackColors and BlackGradient against literal numbers.
 * The helpers turn channel numbers or plain levels into an Rgb, and expectComponents compares
 * that, without tolerance, with what a Color holds. Solid colours and gradient stops go through it
 * from tables of named cases, so a failure tells which entry is off. Inverted gradients are
 * instead compared with their plain counterparts, and the one gradient with two equal stops is
 * painted into an image and read back pixel by pixel. The tests share the helpers but no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "ui/BlackGradient.h"
#include "ui/KVRBlackColors.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <functional>

namespace {

// n/255 as the palette keeps it: in single precision.
double f255(int n)
{
    // The division runs in float and only the result is widened. 32 therefore gives
    // 0.12549020349979401, while a double division would give about 0.12549019607843137 and fail
    // the exact comparisons below.
    return double(float(n) / 255.0f);
}

// Expected channels only. Alpha is passed to expectComponents separately, since one alpha serves
// both stops of a gradient.
struct Rgb
{
    double red, green, blue;
};

Rgb grey255(int n)
{
    return {f255(n), f255(n), f255(n)};
}

Rgb rgb255(int red, int green, int blue)
{
    return {f255(red), f255(green), f255(blue)};
}

// Takes the level as a double and skips the float step of f255, so a colour checked against
// grey(0.225) must hold exactly the double 0.225.
Rgb grey(double level)
{
    return {level, level, level};
}

void expectComponents(const Color &color, const Rgb &expected, double alpha, const char *what)
{
    // The count leaves alpha out, which is read through its own accessor. A failing ASSERT here
    // only leaves this helper; the calling test carries on with its next check.
    ASSERT_EQ(color.numberOfColorComponents(), 3) << what;
    EXPECT_EQ(color.component(0), expected.red) << what;
    EXPECT_EQ(color.component(1), expected.green) << what;
    EXPECT_EQ(color.component(2), expected.blue) << what;
    EXPECT_EQ(color.alphaComponent(), alpha) << what;
}

} // namespace

TEST(KVRBlackColors, ColoursHaveTheirExactComponentsInCalibratedRGB)
{
    // The single-precision reading of 32/255, spelled out.
    EXPECT_EQ(KVRBlackColors::darkBlackColor().component(0), 0.12549020349979401);

    struct Case
    {
        const char *name;
        Color color;
        Rgb expected;
    };
    const Case cases[] = {
        {"blackUIBlueSelectionColor", KVRBlackColors::blackUIBlueSelectionColor(), rgb255(40, 62, 104)},
        {"darkBlackColor", KVRBlackColors::darkBlackColor(), grey255(32)},
        {"basicBlackColor", KVRBlackColors::basicBlackColor(), grey255(40)},
        {"firstReponderDarkTableViewBackground", KVRBlackColors::firstReponderDarkTableViewBackground(), grey255(43)},
        {"notFirstReponderDarkTableViewBackground", KVRBlackColors::notFirstReponderDarkTableViewBackground(),
         grey255(32)},
        {"darkBlueColor", KVRBlackColors::darkBlueColor(), rgb255(49, 59, 73)},
        {"basicBlueColor", KVRBlackColors::basicBlueColor(), rgb255(18, 44, 129)},
        {"lightGrayColor", KVRBlackColors::lightGrayColor(), grey(0.225)},
        {"darkGrayColor", KVRBlackColors::darkGrayColor(), grey(0.364)},
    };
    for (const Case &c : cases) {
        // Checked apart from the components, because the same three numbers in another colour
        // space would pass expectComponents.
        EXPECT_EQ(c.color.colorSpace(), Color::Space::CalibratedRGB) << c.name;
        expectComponents(c.color, c.expected, 1.0, c.name);
    }
    // Both are grey 32 in the table; here they also have to be equal by Color's own comparison.
    EXPECT_EQ(KVRBlackColors::notFirstReponderDarkTableViewBackground(), KVRBlackColors::darkBlackColor());
}

// Looks at each gradient as built without inversion, so the start colour is expected at stop 0 and
// the end colour at stop 1.
TEST(KVRBlackColors, GradientsRunFromTheirStartToTheirEndColour)
{
    struct Case
    {
        const char *name;
        Gradient gradient;
        Rgb start, end;
        double alpha;
    };
    // The timeline rows use different alphas (0.5, 0.25, 1.0, 0.75), so a function that ignored
    // its argument would fail. In the two ButtonGradientHighlighted functions the first flag is
    // the highlight and the second the inversion.
    const Case cases[] = {
        {"timelineDarkBlueGradient", KVRBlackColors::timelineDarkBlueGradient(false, 0.5), rgb255(47, 69, 100),
         rgb255(56, 81, 120), 0.5},
        {"timelineLightBlueGradient", KVRBlackColors::timelineLightBlueGradient(false, 0.25), rgb255(112, 131, 171),
         rgb255(160, 175, 207), 0.25},
        {"timelineDarkOrangeGradient", KVRBlackColors::timelineDarkOrangeGradient(false, 1.0), rgb255(150, 69, 47),
         rgb255(180, 81, 56), 1.0},
        {"timelineDarkGreenGradient", KVRBlackColors::timelineDarkGreenGradient(false, 0.75), rgb255(47, 100, 69),
         rgb255(56, 120, 81), 0.75},
        {"grayGradientInvertColor", KVRBlackColors::grayGradientInvertColor(false), rgb255(57, 66, 75),
         rgb255(58, 67, 76), 1.0},
        {"blueGradientInvertColor", KVRBlackColors::blueGradientInvertColor(false), rgb255(35, 63, 101),
         rgb255(35, 63, 101), 1.0},
        {"darkGradientInvertColor", KVRBlackColors::darkGradientInvertColor(false), grey(0.16), grey(0.1), 1.0},
        {"darkSelectionGradient", KVRBlackColors::darkSelectionGradient(), rgb255(23, 36, 58), rgb255(49, 59, 73),
         1.0},
        {"darkSelectionGradientWithAlpha", KVRBlackColors::darkSelectionGradientWithAlpha(0.3), rgb255(23, 36, 58),
         rgb255(49, 59, 73), 0.3},
        {"lightSelectionGradient", KVRBlackColors::lightSelectionGradient(), rgb255(47, 69, 100),
         rgb255(56, 81, 120), 1.0},
        {"darkButtonGradient highlighted", KVRBlackColors::darkButtonGradientHighlighted(true, false), grey(0.22),
         grey(0.08), 1.0},
        {"darkButtonGradient", KVRBlackColors::darkButtonGradientHighlighted(false, false), grey(0.2), grey(0.1),
         1.0},
        {"basicButtonGradient highlighted", KVRBlackColors::basicButtonGradientHighlighted(true, false),
         rgb255(62, 91, 133), rgb255(42, 73, 114), 1.0},
        {"basicButtonGradient", KVRBlackColors::basicButtonGradientHighlighted(false, false), grey(0.17), grey(0.1),
         1.0},
        {"gradientHighlighted highlighted", BlackGradient::gradientHighlighted(true), rgb255(62, 91, 133),
         rgb255(42, 73, 114), 1.0},
        {"gradientHighlighted", BlackGradient::gradientHighlighted(false), grey(0.13), grey(0.1), 1.0},
    };
    for (const Case &c : cases) {
        // Must be an ASSERT: it leaves the test before stops[0] and stops[1] are read from a
        // gradient with fewer stops.
        ASSERT_EQ(c.gradient.numberOfColorStops(), 2) << c.name;
        const auto &stops = c.gradient.stops();
        EXPECT_EQ(stops[0].location, 0.0) << c.name;
        EXPECT_EQ(stops[1].location, 1.0) << c.name;
        expectComponents(stops[0].color, c.start, c.alpha, c.name);
        expectComponents(stops[1].color, c.end, c.alpha, c.name);
    }

    // Has three stops and so does not fit the table: grey 0.2 at both ends and 0.4 in the middle.
    const Gradient onState = KVRBlackColors::basicOnStateButtonGradient();
    ASSERT_EQ(onState.numberOfColorStops(), 3);
    const double levels[] = {0.2, 0.4, 0.2};
    const double locations[] = {0.0, 0.5, 1.0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(onState.stops()[i].location, locations[i]) << i;
        expectComponents(onState.stops()[i].color, grey(levels[i]), 1.0, "basicOnStateButtonGradient");
    }
}

TEST(KVRBlackColors, TheInvertFlagExchangesTheStopsAndTheAlphaReachesBoth)
{
    struct Case
    {
        const char *name;
        // Each row fixes the other arguments, an alpha of 0.4 or the highlight flag, and leaves
        // only the inversion open, so one loop can build both versions of functions with different
        // signatures.
        std::function<Gradient(bool invert)> make;
    };
    // blueGradientInvertColor is not listed: its two stops are equal, so it would fail the check
    // that the plain stops differ. It has its own test below.
    const Case cases[] = {
        {"timelineDarkBlueGradient", [](bool i) { return KVRBlackColors::timelineDarkBlueGradient(i, 0.4); }},
        {"timelineLightBlueGradient", [](bool i) { return KVRBlackColors::timelineLightBlueGradient(i, 0.4); }},
        {"timelineDarkOrangeGradient", [](bool i) { return KVRBlackColors::timelineDarkOrangeGradient(i, 0.4); }},
        {"timelineDarkGreenGradient", [](bool i) { return KVRBlackColors::timelineDarkGreenGradient(i, 0.4); }},
        {"grayGradientInvertColor", [](bool i) { return KVRBlackColors::grayGradientInvertColor(i); }},
        {"darkGradientInvertColor", [](bool i) { return KVRBlackColors::darkGradientInvertColor(i); }},
        {"darkButtonGradient highlighted", [](bool i) { return KVRBlackColors::darkButtonGradientHighlighted(true, i); }},
        {"darkButtonGradient", [](bool i) { return KVRBlackColors::darkButtonGradientHighlighted(false, i); }},
        {"basicButtonGradient highlighted", [](bool i) { return KVRBlackColors::basicButtonGradientHighlighted(true, i); }},
        {"basicButtonGradient", [](bool i) { return KVRBlackColors::basicButtonGradientHighlighted(false, i); }},
    };
    for (const Case &c : cases) {
        const Gradient plain = c.make(false);
        const Gradient inverted = c.make(true);
        ASSERT_EQ(inverted.numberOfColorStops(), 2) << c.name;
        // Guards the two comparisons that follow. With equal stops they would pass even if the
        // flag did nothing.
        EXPECT_FALSE(plain.stops()[0].color == plain.stops()[1].color) << c.name;
        EXPECT_EQ(inverted.stops()[0].color, plain.stops()[1].color) << c.name;
        EXPECT_EQ(inverted.stops()[1].color, plain.stops()[0].color) << c.name;
        // Only the colours change places. The locations stay in ascending order, 0.0 and then 1.0.
        EXPECT_EQ(inverted.stops()[0].location, 0.0) << c.name;
        EXPECT_EQ(inverted.stops()[1].location, 1.0) << c.name;
    }
    // The alpha goes to both stops, whichever way round.
    for (bool invert : {false, true}) {
        const Gradient faint = KVRBlackColors::timelineDarkOrangeGradient(invert, 0.2);
        EXPECT_EQ(faint.stops()[0].color.alphaComponent(), 0.2);
        EXPECT_EQ(faint.stops()[1].color.alphaComponent(), 0.2);
    }
}

// Both stops are 35, 63, 101, so neither the flag nor the direction of the gradient may show in
// the painted result.
TEST(KVRBlackColors, TheBlueGradientDrawsTheSameFlatBlueWhateverItsFlag)
{
    for (bool invert : {false, true}) {
        QImage image(40, 30, QImage::Format_RGB32);
        // Red differs from the expected blue, so a pixel the gradient missed is caught.
        image.fill(Qt::red);
        {
            // The inner block destroys the painter, which ends the painting before the pixels are
            // read.
            QPainter painter(&image);
            QPainterPath path;
            path.addRect(QRectF(image.rect()));
            KVRBlackColors::blueGradientInvertColor(invert).myDrawInBezierPath(painter, path, 90.0);
        }
        // The four corners and the centre of the 40 by 30 image; the last column is 39 and the
        // last row 29.
        for (const QPoint &point : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29), QPoint(39, 0), QPoint(0, 29)})
            EXPECT_EQ(QColor(image.pixel(point)), QColor(35, 63, 101)) << invert << " at " << point.x() << "," << point.y();
    }
}
