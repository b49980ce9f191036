/*
 * Sets values on a performance meter, grabs it as an image and reads single pixels to check what
 * was drawn. The helpers reduce a picture to the columns of one colour along the middle row, so a
 * level appears as an unbroken run from the left and a held peak as one column. The peak depends
 * on the values set before, which makes the order of setDoubleValue() calls part of a case. A
 * click resets the peak and reaches the parent too.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/PerformanceIndicatorView.h"

#include <QImage>
#include <QList>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using vantelo::test::artefactPath;

namespace {

// At 200 pixels one percent is two columns, which the expected columns below rest on: a level of
// 40 ends at column 80 and a peak of 95 stands at column 190.
constexpr int kWidth = 200;
constexpr int kHeight = 14;
constexpr int kMiddleRow = kHeight / 2;

// In RGB32 the alpha byte reads as 0xff, so pixels compare directly with what rgb() returns.
QImage grabMeter(PerformanceIndicatorView &meter)
{
    return meter.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QRgb rgb(const QColor &color)
{
    return color.rgb() | 0xff000000u;
}

// The columns of the middle row drawn in the colour.
QList<int> columnsIn(const QImage &image, const QColor &color)
{
    // Filled from left to right, so first() and last() are the ends of the coloured area. The
    // level checks rely on that order.
    QList<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, kMiddleRow) == rgb(color))
            columns << x;
    }
    return columns;
}

// Everything inside the outer ring of pixels is the empty track.
bool onlyBackground(const QImage &image)
{
    // The outermost rows and columns are left out, so an edge drawn there does not count as a
    // level.
    for (int y = 1; y < image.height() - 1; ++y) {
        for (int x = 1; x < image.width() - 1; ++x) {
            if (image.pixel(x, y) != rgb(PerformanceIndicatorView::backgroundColor()))
                return false;
        }
    }
    return true;
}

// Receives the presses its child passes on.
class PressCounter : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        // Accepting the event ends its way up the parent chain here.
        event->accept();
    }
};

} // namespace

TEST(PerformanceIndicatorView, StartsEmptyWithItsLevels)
{
    PerformanceIndicatorView meter;
    // -1 means that nothing has been set; 0 would be ambiguous, because it is a level that can be
    // set and held.
    EXPECT_EQ(meter.doubleValue(), -1);
    EXPECT_EQ(meter.peakValue(), -1);
    EXPECT_EQ(meter.warningLevel(), 70);
    EXPECT_EQ(meter.criticalLevel(), 85);
    meter.setWarningLevel(50);
    meter.setCriticalLevel(60);
    EXPECT_EQ(meter.warningLevel(), 50);
    EXPECT_EQ(meter.criticalLevel(), 60);
}

TEST(PerformanceIndicatorView, DrawsTheLevelInTheColourOfItsBandAndTheHeldPeak)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const QColor green = PerformanceIndicatorView::yosemtiteGreenColor();
    const QColor orange = PerformanceIndicatorView::yosemtiteOrangeColor();
    const QColor red = PerformanceIndicatorView::yosemtiteRedColor();

    struct Case
    {
        const char *name;
        QList<double> values;     // set in turn
        std::optional<QColor> level;  // none: no level is drawn
        int levelEnd;             // last column of the level (it starts at column 1)
        std::optional<int> peakColumn;
        QColor peakColor;
        double peak;              // peakValue afterwards
    };
    // A level's last column is twice its percentage, rounded down: 69.9 gives 139.8 and ends at
    // 139, 39.5 ends at 79. Full scale stops at the last column, 199. Out of range values change
    // the drawing but not the stored peak, so 120 is held as 120 while its line stands at column
    // 198.
    const Case cases[] = {
        {"just below the warning level", {69.9}, green, 139, {}, {}, 69.9},
        {"at the warning level", {70}, orange, 140, {}, {}, 70},
        {"at the critical level", {85}, red, 170, {}, {}, 85},
        {"a spike held above a lower level", {95, 40}, green, 80, 190, PerformanceIndicatorView::redColor2(), 95},
        {"the peak takes the colour of its own band", {75, 10}, green, 20, 150,
         PerformanceIndicatorView::orangeColor2(), 75},
        {"a peak within 2 points of the level shows no line", {40, 39.5}, green, 79, {}, {}, 40},
        {"a peak beyond the end is drawn 2 points inside it", {120, 10}, green, 20, kWidth - 2,
         PerformanceIndicatorView::redColor2(), 120},
        {"zero", {0}, {}, 0, {}, {}, 0},
        {"below zero", {-5}, {}, 0, {}, {}, -1},
        {"100 fills the meter", {100}, red, kWidth - 1, {}, {}, 100},
        {"above 100 fills the meter", {250}, red, kWidth - 1, {}, {}, 250},
        {"infinity fills the meter", {infinity}, red, kWidth - 1, {}, {}, infinity},
        {"minus infinity", {-infinity}, {}, 0, {}, {}, -1},
        {"not a number draws nothing and keeps the peak", {nan}, {}, 0, {}, {}, -1},
        {"not a number after a level keeps that level's peak", {60, nan}, {}, 0, 120,
         PerformanceIndicatorView::greenColor2(), 60},
    };

    // The meter is never shown in this test: grab() renders a hidden widget too, so the size has
    // to be set by hand.
    PerformanceIndicatorView fresh;
    fresh.resize(kWidth, kHeight);
    EXPECT_TRUE(onlyBackground(grabMeter(fresh))) << "before any value";

    // A held peak would carry over into the next case, so each one gets a new meter.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PerformanceIndicatorView meter;
        meter.resize(kWidth, kHeight);
        PerformanceIndicatorInterface &indicator = meter;
        for (double value : c.values)
            indicator.setDoubleValue(value);
        // The level as given, whatever is drawn.
        if (std::isnan(c.values.last()))
            EXPECT_TRUE(std::isnan(indicator.doubleValue()));
        else
            EXPECT_EQ(indicator.doubleValue(), c.values.last());
        // No case expects a NaN peak, so a plain comparison is enough, also for infinity.
        EXPECT_EQ(meter.peakValue(), c.peak);

        const QImage image = grabMeter(meter);
        if (!c.level && !c.peakColumn) {
            EXPECT_TRUE(onlyBackground(image));
            continue;
        }
        if (!c.level) {
            // The held peak alone on the track.
            for (int x = 1; x < kWidth - 1; ++x) {
                EXPECT_EQ(image.pixel(x, kMiddleRow),
                          rgb(x == *c.peakColumn ? c.peakColor : PerformanceIndicatorView::backgroundColor()))
                    << "column " << x;
            }
            continue;
        }
        // The level fills from the left edge to its end, no further.
        const QList<int> levelColumns = columnsIn(image, *c.level);
        // first() and last() below need a list that is not empty.
        ASSERT_FALSE(levelColumns.isEmpty());
        EXPECT_LE(levelColumns.first(), 1);
        EXPECT_EQ(levelColumns.last(), c.levelEnd);
        // The size equals the span only if there is no gap: columns 1 to 80 make 80 - 1 + 1 = 80.
        EXPECT_EQ(levelColumns.size(), levelColumns.last() - levelColumns.first() + 1);
        for (int y = 1; y < kHeight - 1; ++y)
            EXPECT_EQ(image.pixel(levelColumns.first() + 1, y), rgb(*c.level)) << "row " << y;

        const QList<QRgb> others = {rgb(PerformanceIndicatorView::greenColor2()),
                                   rgb(PerformanceIndicatorView::orangeColor2()),
                                   rgb(PerformanceIndicatorView::redColor2())};
        if (c.peakColumn) {
            // The line must be one column wide and in the colour of the peak's own band, not the
            // level's: after 75 and 10 it is orange at column 150 beside a green level.
            EXPECT_EQ(columnsIn(image, c.peakColor), QList<int>{*c.peakColumn});
            // The line runs the height of the frame.
            for (int y = 1; y < kHeight - 1; ++y)
                EXPECT_EQ(image.pixel(*c.peakColumn, y), rgb(c.peakColor)) << "row " << y;
        } else {
            for (int x = 0; x < kWidth; ++x)
                EXPECT_FALSE(others.contains(image.pixel(x, kMiddleRow))) << "peak line at " << x;
        }
        // Between the level and the peak line, or after the level, the track.
        const int trackColumn = c.levelEnd + 1;
        // A full meter ends at column 199, so column 200 would lie outside the image and is not
        // read. With a level ending at 80 and a peak at 190, column 81 must be bare track.
        if (trackColumn < kWidth - 1 && (!c.peakColumn || *c.peakColumn > trackColumn)) {
            EXPECT_EQ(image.pixel(trackColumn, kMiddleRow), rgb(PerformanceIndicatorView::backgroundColor()));
        }
    }
}

TEST(PerformanceIndicatorView, AClickForgetsThePeakAndGoesOnToTheParent)
{
    PressCounter parent;
    parent.resize(kWidth + 20, kHeight + 20);
    auto *meter = new PerformanceIndicatorView(&parent);
    meter->setGeometry(10, 10, kWidth, kHeight);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    meter->setDoubleValue(95);
    meter->setDoubleValue(40);
    // The peak line has to be there before the click, or its absence afterwards would prove
    // nothing.
    ASSERT_EQ(columnsIn(grabMeter(*meter), PerformanceIndicatorView::redColor2()), QList<int>{190});

    // A click is a press and a release; the parent counts presses, so one click adds one.
    QTest::mouseClick(meter, Qt::LeftButton, {}, QPoint(50, kMiddleRow));
    EXPECT_EQ(meter->peakValue(), -1);
    EXPECT_EQ(parent.presses, 1);
    const QImage image = grabMeter(*meter);
    EXPECT_TRUE(columnsIn(image, PerformanceIndicatorView::redColor2()).isEmpty());
    // The level of 40 still covers columns up to 80: the click drops the peak and leaves the
    // level.
    EXPECT_EQ(image.pixel(40, kMiddleRow), rgb(PerformanceIndicatorView::yosemtiteGreenColor()));

    // The next value starts a new peak.
    meter->setDoubleValue(30);
    // 30 is below the old peak of 95, so it can become the peak only if the click really cleared
    // that one.
    EXPECT_EQ(meter->peakValue(), 30);
    meter->setDoubleValue(20);
    // The new peak of 30 stands at column 60, and 20 is far enough below it for the line to show.
    EXPECT_EQ(columnsIn(grabMeter(*meter), PerformanceIndicatorView::greenColor2()), QList<int>{60});
}

TEST(PerformanceIndicatorView, ScreenshotsAtThreeLevels)
{
    struct Shot
    {
        const char *file;
        double spike;
        double level;
    };
    const Shot shots[] = {
        {"PerformanceIndicatorView-green.png", 60, 35},
        {"PerformanceIndicatorView-orange.png", 80, 75},
        {"PerformanceIndicatorView-red.png", 97, 88},
    };
    for (const Shot &shot : shots) {
        PerformanceIndicatorView meter;
        meter.resize(kWidth, kHeight);
        // The spike goes first so that it stays as a held line above the lower level set next.
        meter.setDoubleValue(shot.spike);
        meter.setDoubleValue(shot.level);
        const QString path = artefactPath(QString::fromLatin1(shot.file));
        EXPECT_TRUE(meter.grab().save(path)) << qPrintable(path);
    }
}
