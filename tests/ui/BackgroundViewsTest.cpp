#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ui/CountersBackgroundView.h"
#include "ui/PatternView.h"

#include <QImage>
#include <QPainter>

#include <cstdlib>

using vantelo::test::artefactPath;

namespace {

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
    EXPECT_EQ(view.boxRect(), QRectF(0.5, 1.5, 298, 78));
    ASSERT_EQ(view.gradient().numberOfColorStops(), 2);

    // Drawn over red, so that whatever the box leaves shows.
    QImage image(view.size(), QImage::Format_RGB32);
    image.fill(Qt::red);
    {
        QPainter painter(&image);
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
    EXPECT_EQ(&gradient, &view.gradient());
    ASSERT_EQ(gradient.numberOfColorStops(), 2);
    EXPECT_EQ(gradient.stops()[0].color.toQColor(), QColor::fromRgbF(0, 0, 0, 0.5));
    EXPECT_EQ(gradient.stops()[1].color.toQColor().alpha(), 0);

    // The flat look draws neither: grey 0.96 everywhere, edges included.
    const QImage image = view.grab().toImage();
    for (const QPoint &point : {QPoint(0, 0), QPoint(60, 45), QPoint(119, 89), QPoint(1, 45)})
        EXPECT_TRUE(near(image.pixel(point), 245, 245, 245)) << qPrintable(describe(image.pixel(point)));
}
