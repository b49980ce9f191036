// The path and gradient helpers the drawn items build on: the regular
// polygon, the ends of a linear gradient at an angle, and the stops handed
// to Qt's gradients.

#include "KVRIOLib/Utilities/BezierPathUtil.h"
#include "KVRIOLib/Utilities/Gradient.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectPoint(QPointF actual, QPointF expected, const char *what)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9) << what;
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9) << what;
}

} // namespace

TEST(GradientGeometryTest, ARegularPolygonHasItsCornersOnTheUnitCircleTheFirstOnTop)
{
    for (int sides : {3, 5, 8}) {
        const QPainterPath path = BezierPathUtil::bezierPathForRegularPolygon(sides);
        // moveTo, one lineTo per further corner, and the closing line.
        ASSERT_EQ(path.elementCount(), sides + 1) << sides;
        expectPoint(path.elementAt(0), QPointF(0, -1), "first corner at the top of a y-down painter");
        for (int i = 0; i < sides; ++i)
            EXPECT_NEAR(std::hypot(path.elementAt(i).x, path.elementAt(i).y), 1.0, 1e-12) << sides << " corner " << i;
        // Clockwise as a y-down painter shows it: the second corner is to the right.
        EXPECT_GT(path.elementAt(1).x, 0.0) << sides;
    }
    EXPECT_TRUE(BezierPathUtil::bezierPathForRegularPolygon(2).isEmpty());
    EXPECT_TRUE(BezierPathUtil::bezierPathForRegularPolygon(0).isEmpty());
}

TEST(GradientGeometryTest, TheEndsOfALinearGradientReachTheFarthestCornersAlongTheAngle)
{
    struct Case {
        const char *what;
        double angle;
        QRectF rect;
        QPointF start;
        QPointF end;
    };
    const Case cases[] = {
        {"0 runs along x", 0.0, QRectF(0, 0, 100, 50), QPointF(0, 25), QPointF(100, 25)},
        {"90 runs along y", 90.0, QRectF(10, 10, 40, 80), QPointF(30, 10), QPointF(30, 90)},
        {"-90 runs back", -90.0, QRectF(0, 0, 40, 80), QPointF(20, 80), QPointF(20, 0)},
        {"45 from corner to corner of a square", 45.0, QRectF(0, 0, 10, 10), QPointF(0, 0), QPointF(10, 10)},
    };
    for (const Case &each : cases) {
        QPointF start;
        QPointF end;
        Gradient::getStartPointEndPoint(each.angle, each.rect, &start, &end);
        expectPoint(start, each.start, each.what);
        expectPoint(end, each.end, each.what);
    }
}

TEST(GradientGeometryTest, QtStopsAreSortedAndClampedAndAnEmptyGradientGivesNone)
{
    EXPECT_FALSE(Gradient().copyCoreGraphicsGradient().has_value());
    const Gradient gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 1, 0), Color::calibratedRGB(0, 0, 1)},
                            {0.8, 1.5, -0.2});
    const std::optional<QGradientStops> stops = gradient.copyCoreGraphicsGradient();
    ASSERT_TRUE(stops.has_value());
    ASSERT_EQ(stops->size(), 3);
    EXPECT_EQ(stops->at(0).first, 0.0);
    EXPECT_EQ(stops->at(0).second, QColor(0, 0, 255));
    EXPECT_EQ(stops->at(1).first, 0.8);
    EXPECT_EQ(stops->at(2).first, 1.0);
    EXPECT_EQ(stops->at(2).second, QColor(0, 255, 0));
}
