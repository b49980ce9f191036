// The Timeline pane's own views: the in/out bar's regions and point images,
// and the position slider's fraction and drag reports.
#include <gtest/gtest.h>

#include "ui/InOutCustomSlider.h"
#include "ui/InOutPointViewer.h"
#include "ui/TrackingSliderCell_Controller.h"

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTest>

namespace {

// The bar drawn on a transparent image: alpha tells the regions apart.
QImage render(InOutPointViewer &viewer)
{
    QImage image(viewer.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    viewer.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A marker image: one opaque red column at its left edge.
QImage marker()
{
    QImage image(4, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y)
        image.setPixel(0, y, qRgba(255, 0, 0, 255));
    return image;
}

class RecordingController : public TrackingSliderCell_Controller
{
public:
    void userStartedDraggingSlider(QAbstractSlider *) override { calls.append(QStringLiteral("started")); }
    void userStoppedDraggingSlider(QAbstractSlider *) override { calls.append(QStringLiteral("stopped")); }
    QStringList calls;
};

} // namespace

TEST(TimelineViewsTest, TheBarDarkensWhatPlaysAndPlacesTheImagesOnePixelBefore)
{
    // 40 % grey for the track; the played region adds 80 % over it.
    constexpr int track = 102;  // 0.4 x 255
    constexpr int played = 224; // 0.8 + 0.4 x 0.2 of 255
    struct Case
    {
        const char *what;
        double in, out, duration;
        int darkFrom, darkTo; // the played region on a 200-pixel bar
        int inImageX, outImageX; // -1: not drawn
    };
    const Case cases[] = {
        {"neither point", 0, 0, 10, 0, 200, -1, -1},
        {"both", 2, 8, 10, 40, 160, 39, 159},
        {"in only", 5, 0, 10, 100, 200, 99, -1},
        {"out only", 0, 5, 10, 0, 100, -1, 99},
        {"no duration: points do not count", 2, 8, 0, 0, 200, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InOutPointViewer viewer;
        EXPECT_DOUBLE_EQ(viewer.durationValue(), 1.0);
        viewer.resize(200, 30);
        viewer.setInPointImage(marker());
        viewer.setOutPointImage(marker());
        viewer.setDuration(c.duration);
        viewer.setInPointValue(c.in);
        viewer.setOutPointValue(c.out);
        const QImage image = render(viewer);
        for (int x : {1, 20, 45, 99, 101, 150, 198}) {
            const int alpha = qAlpha(image.pixel(x, 5));
            const bool dark = x >= c.darkFrom && x < c.darkTo;
            EXPECT_NEAR(alpha, dark ? played : track, 2) << "x " << x;
        }
        // The images sit on the bottom edge, their left edge at x - 1.
        for (int x : {c.inImageX, c.outImageX}) {
            if (x < 0)
                continue;
            EXPECT_EQ(image.pixel(x, 29), qRgba(255, 0, 0, 255)) << "x " << x;
            EXPECT_EQ(image.pixel(x, 20), qRgba(255, 0, 0, 255)) << "x " << x;
            EXPECT_NE(image.pixel(x, 19), qRgba(255, 0, 0, 255)) << "above the image, x " << x;
        }
        if (c.inImageX < 0 && c.outImageX < 0) {
            for (int x = 0; x < 200; ++x)
                ASSERT_NE(image.pixel(x, 25), qRgba(255, 0, 0, 255)) << "no image at " << x;
        }
    }
}

TEST(TimelineViewsTest, TheSliderHoldsAFractionAndReportsEachDragOnce)
{
    InOutCustomSlider slider;
    slider.resize(200, 24);
    EXPECT_DOUBLE_EQ(slider.minValue(), 0.0);
    EXPECT_DOUBLE_EQ(slider.maxValue(), 1.0);
    slider.setDoubleValue(0.25);
    EXPECT_FLOAT_EQ(slider.knobRatio(), 0.25f);
    slider.setDoubleValue(3.0);
    EXPECT_FLOAT_EQ(slider.knobRatio(), 1.0f);

    RecordingController controller;
    slider.setController(&controller);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(50, 12));
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(150, 12));
    QTest::mousePress(&slider, Qt::RightButton, Qt::NoModifier, QPoint(50, 12));
    QTest::mouseRelease(&slider, Qt::RightButton, Qt::NoModifier, QPoint(50, 12));
    EXPECT_EQ(controller.calls, (QStringList{QStringLiteral("started"), QStringLiteral("stopped")}));
    EXPECT_EQ(slider.focusPolicy(), Qt::StrongFocus);
}
