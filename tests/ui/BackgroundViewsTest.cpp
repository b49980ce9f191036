/*
 * Renders each background view offscreen and compares chosen pixels with the colours its fill,
 * gradient and lines should leave. Most views are grabbed, while the counters box is painted into
 * a prefilled image so that the pixels it leaves untouched can be seen. The BasicBlackView tests
 * also work through two process-wide objects, the standard defaults and the default notification
 * centre, so a setting made by one test has to be removed before the next. Screenshots are saved
 * along the way, and a failed save fails the test.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "ui/BasicBlackView.h"
#include "ui/BlackView.h"
#include "ui/CountersBackgroundView.h"
#include "ui/GrayGradientView.h"
#include "ui/KVRBlackColors.h"
#include "ui/PatternView.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>
#include <thread>

using vantelo::test::artefactPath;

namespace {

// Compares channel by channel with an inclusive tolerance and ignores alpha. With the default of
// 1, a red of 241 passes for 242 and 240 does not.
bool near(QRgb pixel, int red, int green, int blue, int tolerance = 1)
{
    return std::abs(qRed(pixel) - red) <= tolerance && std::abs(qGreen(pixel) - green) <= tolerance
        && std::abs(qBlue(pixel) - blue) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel));
}

} // namespace

TEST(CountersBackgroundView, ARoundedBoxLightAtTheTopDarkerBelowOutlinedInLightGrey)
{
    CountersBackgroundView view;
    view.resize(300, 80);
    // The half-pixel offsets centre a one-pixel outline on whole pixels. In a 300 by 80 view the
    // left line falls on column 0 and the top on row 1; the right is at 0.5 + 298 = 298.5, column
    // 298, and the bottom at 1.5 + 78 = 79.5, row 79. Row 0 and column 299 stay outside the box,
    // as the probes below expect.
    EXPECT_EQ(view.boxRect(), QRectF(0.5, 1.5, 298, 78));
    ASSERT_EQ(view.gradient().numberOfColorStops(), 2);

    // Drawn over red, so that whatever the box leaves shows.
    QImage image(view.size(), QImage::Format_RGB32);
    image.fill(Qt::red);
    {
        // The painter lives in its own scope so that painting has ended before the image is read.
        QPainter painter(&image);
        // Empty render flags leave out DrawWindowBackground, which is on by default and would let
        // the widget's background cover the red.
        view.render(&painter, QPoint(), QRegion(), QWidget::RenderFlags());
    }
    const QString screenshot = artefactPath(QStringLiteral("CountersBackgroundView.png"));
    EXPECT_TRUE(view.grab().save(screenshot)) << qPrintable(screenshot);

    struct Probe
    {
        const char *where;
        QPoint point;
        int red, green, blue;
        int tolerance;
    };
    // Points outside the box allow no tolerance, since they must be untouched red. The corner
    // allows 60 because the antialiased curve may blend in a little: red 195 or more, green and
    // blue 60 or less.
    const Probe probes[] = {
        {"just under the top edge", {150, 4}, 241, 242, 244, 1},
        {"just above the bottom edge", {150, 77}, 236, 237, 240, 1},
        {"the left edge", {0, 40}, 170, 170, 170, 1},
        {"the bottom edge", {150, 79}, 170, 170, 170, 1},
        {"above the box", {150, 0}, 255, 0, 0, 0},
        {"right of the box", {299, 40}, 255, 0, 0, 0},
        {"a rounded corner", {1, 2}, 255, 0, 0, 60},
    };
    for (const Probe &probe : probes) {
        const QRgb pixel = image.pixel(probe.point);
        EXPECT_TRUE(near(pixel, probe.red, probe.green, probe.blue, probe.tolerance))
            << probe.where << ": " << qPrintable(describe(pixel));
    }
    // The fill darkens steadily downwards.
    for (int y = 5; y < 76; ++y)
        EXPECT_GE(qBlue(image.pixel(150, y)), qBlue(image.pixel(150, y + 1))) << y;
}

TEST(PatternView, FillsFlatGreyAndKeepsThePatternAndTheBorderGradient)
{
    PatternView view;
    view.resize(120, 90);
    EXPECT_FALSE(view.drawGradientBorder());
    EXPECT_EQ(view.customBackgroundColor().style(), Qt::NoBrush);

    QImage pattern(8, 8, QImage::Format_RGB32);
    pattern.fill(Qt::darkGreen);
    view.setPaternImage(pattern);
    EXPECT_EQ(view.customBackgroundColor().textureImage(), pattern);
    view.setDrawGradientBorder(true);
    EXPECT_TRUE(view.drawGradientBorder());

    // Made once, black at half alpha to clear.
    const Gradient &gradient = view.gradient();
    // Comparing addresses shows that repeated calls hand out the same object, not an equal copy.
    EXPECT_EQ(&gradient, &view.gradient());
    ASSERT_EQ(gradient.numberOfColorStops(), 2);
    // QColor compares 16-bit components, so the expected colour has to be built with fromRgbF too.
    // Alpha 0.5 is stored as 32768, whereas an 8-bit alpha of 128 would become 32896 and compare
    // unequal.
    EXPECT_EQ(gradient.stops()[0].color.toQColor(), QColor::fromRgbF(0, 0, 0, 0.5));
    EXPECT_EQ(gradient.stops()[1].color.toQColor().alpha(), 0);

    // The flat look draws neither: grey 0.96 everywhere, edges included.
    const QImage image = view.grab().toImage();
    // 0.96 of 255 is 244.8, hence 245. The pattern and the gradient border are both still set
    // here, so the centre would show dark green and the outer points a darkened edge if either
    // were drawn.
    for (const QPoint &point : {QPoint(0, 0), QPoint(60, 45), QPoint(119, 89), QPoint(1, 45)})
        EXPECT_TRUE(near(image.pixel(point), 245, 245, 245)) << qPrintable(describe(image.pixel(point)));
}

namespace {

// What a BasicBlackView shows in the middle of each edge and of its body.
struct Seen
{
    QColor top, right, bottom, left, middle;
};

// Positions come from the image's size, not the widget's, so they stay on the outermost pixels
// when the grab has a device pixel ratio above 1. Taking the middle of each edge avoids the
// corners, where two border lines meet.
Seen seenOn(QWidget &view)
{
    const QImage image = view.grab().toImage();
    const int w = image.width();
    const int h = image.height();
    return {image.pixelColor(w / 2, 0), image.pixelColor(w - 1, h / 2), image.pixelColor(w / 2, h - 1),
            image.pixelColor(0, h / 2), image.pixelColor(w / 2, h / 2)};
}

void postStyle(const QVariantMap &userInfo, const void *object = nullptr)
{
    platform::NotificationCenter::defaultCenter().post(BasicBlackView::kAppInterfaceStyleDidChange, object, userInfo);
}

QVariantMap objectValue(const QVariant &value)
{
    return {{platform::Notification::kObjectValueKey, value}};
}

} // namespace

TEST(BasicBlackView, StartsInTheStandardStyleWithItsDefaults)
{
    BasicBlackView view;
    // This holds only while kBlackInterfaceKey is absent from the standard defaults, which is why
    // the test that sets it also removes it.
    EXPECT_FALSE(view.isBlackInterface());
    EXPECT_EQ(view.blackInterfaceColor(), KVRBlackColors::darkBlackColor());
    EXPECT_EQ(view.borderColor().toQColor(), QColor(Qt::black));
    EXPECT_EQ(view.borderOptions(), 0u);

    // No border: the standard colour right to the edges.
    view.resize(50, 20);
    view.setStandardColor(Color::deviceRGB(0, 0, 1));
    const Seen seen = seenOn(view);
    for (const QColor &color : {seen.top, seen.right, seen.bottom, seen.left, seen.middle})
        EXPECT_EQ(color, QColor(Qt::blue));
}

TEST(BasicBlackView, DrawsTheLinesOfItsBorderOptionsOnTheEdgesTheyName)
{
    struct Case
    {
        unsigned options;
        bool top, right, bottom, left;
    };
    // Each edge has its own bit: 2 top, 4 right, 8 bottom, 16 left. So 28 = 4 + 8 + 16 draws all
    // but the top, and 30 adds the top.
    const Case cases[] = {
        {28, false, true, true, true}, // the live-source footer
        {2, true, false, false, false},
        {4, false, true, false, false},
        {8, false, false, true, false},
        {16, false, false, false, true},
        {30, true, true, true, true},
        {1, false, false, false, false}, // not an edge bit
    };
    const QColor white(Qt::white);
    const QColor red(Qt::red);
    for (const Case &c : cases) {
        BasicBlackView view;
        view.resize(60, 24);
        view.setStandardColor(Color::deviceWhite(1.0));
        view.setBorderColor(Color::deviceRGB(1, 0, 0));
        view.setBorderOptions(c.options);
        const Seen seen = seenOn(view);
        EXPECT_EQ(seen.top, c.top ? red : white) << c.options;
        EXPECT_EQ(seen.right, c.right ? red : white) << c.options;
        EXPECT_EQ(seen.bottom, c.bottom ? red : white) << c.options;
        EXPECT_EQ(seen.left, c.left ? red : white) << c.options;
        EXPECT_EQ(seen.middle, white) << c.options;
        if (c.options == 28) {
            EXPECT_TRUE(view.grab().save(artefactPath(QStringLiteral("BasicBlackView-borders-28.png"))));
        }
    }
}

TEST(BasicBlackView, TheBlackInterfaceSettingFillsWithTheDarkColour)
{
    // Set before the view exists, so this covers the state a view starts in rather than a later
    // change.
    platform::Defaults::standard().setValue(BasicBlackView::kBlackInterfaceKey, true);
    BasicBlackView view;
    view.resize(40, 20);
    // White as the standard colour makes the two styles easy to tell apart: 255 if the setting
    // were ignored, 32 if it is followed.
    view.setStandardColor(Color::deviceWhite(1.0));
    EXPECT_TRUE(view.isBlackInterface());
    EXPECT_EQ(seenOn(view).middle, QColor(32, 32, 32));
    EXPECT_TRUE(view.grab().save(artefactPath(QStringLiteral("BasicBlackView-black-interface.png"))));

    view.setBlackInterfaceColor(Color::deviceRGB(0, 1, 0));
    EXPECT_EQ(seenOn(view).middle, QColor(Qt::green));
    // The defaults outlive this test. The checks above are EXPECTs, which carry on after a
    // failure, so this line is still reached; an ASSERT before it could leave the key behind.
    platform::Defaults::standard().removeObject(BasicBlackView::kBlackInterfaceKey);
}

TEST(BasicBlackView, EveryOpenViewFollowsTheInterfaceStyleNotification)
{
    // Held by pointer so that it can be destroyed midway while the second view goes on observing.
    auto first = std::make_unique<BasicBlackView>();
    BasicBlackView second;
    for (BasicBlackView *view : {first.get(), &second}) {
        view->resize(30, 10);
        view->setStandardColor(Color::deviceWhite(1.0));
    }
    const QColor dark(32, 32, 32);
    const QColor standard(Qt::white);
    // The same text serves as the defaults key and as the value the notification carries.
    const QString blackInterface = BasicBlackView::kBlackInterfaceKey;

    struct Step
    {
        const char *what;
        QVariantMap userInfo;
        bool dark;
    };
    // The steps run in order on the same two views, each starting from the style the last one
    // left. No object, another text and the list each follow a black step, so they must switch the
    // style back; the lower-case text follows a standard one, so it must not turn it black.
    const Step steps[] = {
        {"the text BlackInterface", objectValue(blackInterface), true},
        {"no object", {}, false},
        {"the text BlackInterface again", objectValue(blackInterface), true},
        {"another text", objectValue(QStringLiteral("StandardInterface")), false},
        {"the text BlackInterface once more", objectValue(blackInterface), true},
        {"a list holding the text", objectValue(QStringList{blackInterface}), false},
        {"the text in another case", objectValue(QStringLiteral("blackinterface")), false},
    };
    for (const Step &step : steps) {
        postStyle(step.userInfo);
        EXPECT_EQ(seenOn(*first).middle, step.dark ? dark : standard) << step.what;
        EXPECT_EQ(seenOn(second).middle, step.dark ? dark : standard) << step.what;
    }

    // A view that has gone no longer observes; the others still do.
    first.reset();
    // If the destroyed view were still registered, this post would call into freed memory.
    postStyle(objectValue(blackInterface));
    EXPECT_EQ(seenOn(second).middle, dark);

    // Posted from another thread, the change reaches the view on its own.
    std::thread poster([] { postStyle({}); });
    poster.join();
    // The poster has finished by now, but the view may take up the change only once this thread
    // handles its events, so the test waits for the condition instead of checking at once.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return !second.isBlackInterface(); }));
    EXPECT_EQ(seenOn(second).middle, standard);
}

TEST(BlackView, FillsWithTheFixedNearBlack)
{
    BlackView view;
    view.resize(40, 30);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(view.grab().save(artefactPath(QStringLiteral("BlackView.png"))));
    for (const QPoint &point : {QPoint(0, 0), QPoint(20, 15), QPoint(39, 29)})
        EXPECT_EQ(image.pixelColor(point), QColor(32, 32, 32));
}

TEST(GrayGradientView, LighterAtTheTopWithADarkBottomLine)
{
    GrayGradientView view;
    view.resize(100, 40);
    const QImage image = view.grab().toImage();
    EXPECT_TRUE(view.grab().save(artefactPath(QStringLiteral("GrayGradientView.png"))));
    const int x = 50;
    // Device white 0.95 at the top, 0.9 just above the line.
    EXPECT_TRUE(near(image.pixel(x, 0), 242, 242, 242, 1)) << qPrintable(describe(image.pixel(x, 0)));
    // Row 38 is the last above the line in a view 40 high. 0.9 of 255 is 229.5, and the tolerance
    // covers rounding either way.
    EXPECT_TRUE(near(image.pixel(x, 38), 230, 230, 230, 1)) << qPrintable(describe(image.pixel(x, 38)));
    for (int y = 0; y < 38; ++y)
        EXPECT_GE(qRed(image.pixel(x, y)), qRed(image.pixel(x, y + 1))) << y;
    // The bottom line (white 0.2) darkens the last row, from edge to edge.
    for (int lineX : {0, 50, 99})
        EXPECT_LT(qRed(image.pixel(lineX, 39)), 160) << lineX << ": " << qPrintable(describe(image.pixel(lineX, 39)));
}
