// The shape item: its drawing run into the drawn texture's bitmap through
// prepareData (no GL), its setters and what they redraw, its text forms and
// its "shape" element, and edits racing its redraws.

#include "GraphicsTestSupport.h"

#include "KVRIOLib/Utilities/BezierPathUtil.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/render/KVRCoreGraphicOpenGLTexture.h"

#include <gtest/gtest.h>

#include <QPainterPath>

#include <atomic>
#include <cmath>
#include <thread>

using vantelo::test::StderrCapture;

namespace {

// Counts the requests to redraw.
class CountingShapeItem : public KVRShapeItem
{
public:
    // The key is handed on so that KVRCGItem's create functions can build this subclass as they
    // build the real item.
    explicit CountingShapeItem(ConstructionKey key) : KVRShapeItem(key) {}
    // A call with false clears the flag and is passed on uncounted. Calls made inside the base
    // constructor do not arrive here, because virtual dispatch reaches this class only once the
    // base is built. Tests still set the counter to 0 before the edit they measure, to drop
    // requests made later in creation.
    void setShouldUpdateTexture(bool value) override
    {
        if (value)
            ++redraws;
        KVRShapeItem::setShouldUpdateTexture(value);
    }
    std::atomic<int> redraws{0};
};

// The item's drawing block run as the per-frame path runs it, into a drawn
// texture of the item's size; the bitmap copied out.
QImage drawnBitmap(const KVRShapeItem &item)
{
    // A new texture for each call means the block is run each time, whether or not the item has
    // asked for a redraw. Tests can therefore check setters that only store their value, and two
    // calls share no bitmap.
    KVRCoreGraphicOpenGLTexture texture;
    texture.setDrawingBlock(item.drawingBlock());
    texture.setSize(item.frame().size());
    platform::Error error;
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failure the
    // function goes on and may return a null image.
    EXPECT_TRUE(texture.prepareData(&error)) << error.toString().toStdString();
    QImage copy;
    // The QImage built on the pointer only wraps the texture's memory, with rows of width * 4
    // bytes. copy() takes the pixels out while the callback runs, so the result outlives both the
    // callback and the local texture. Null data leaves the image null.
    texture.withPixels([&copy](const void *data, QSizeF size, GLenum) {
        if (data)
            copy = QImage(static_cast<const uchar *>(data), int(size.width()), int(size.height()),
                          int(size.width()) * 4, QImage::Format_RGBA8888_Premultiplied)
                       .copy();
    });
    return copy;
}

std::shared_ptr<KVRShapeItem> shape(double width, double height)
{
    // The stroke is made transparent because even width 0 draws a line one pixel wide, which would
    // hide the fill in the edge pixels the tests read. A test that wants a stroke sets its colour
    // again.
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, width, height));
    item->setStrokeColor(Color::calibratedRGB(0, 0, 0, 0));
    return item;
}

bool near(QRgb pixel, QColor expected, int tolerance = 3)
{
    // Alpha is compared as well, so a half covered pixel of the right colour does not pass.
    // Tolerance 0 asks for an exact match.
    return std::abs(qRed(pixel) - expected.red()) <= tolerance && std::abs(qGreen(pixel) - expected.green()) <= tolerance
        && std::abs(qBlue(pixel) - expected.blue()) <= tolerance && std::abs(qAlpha(pixel) - expected.alpha()) <= tolerance;
}

QString describe(QRgb pixel)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)).arg(qAlpha(pixel));
}

// The default gradient's colour at t (0 to 1).
QColor defaultGradientAt(double t)
{
    // Clamping copies how the end stops go on outside the gradient: a t of 1.05 gives the last
    // colour. Half way, at 0.5, the result is (21, 93, 148).
    t = std::clamp(t, 0.0, 1.0);
    const double from[] = {0.0, 113.0, 181.0};
    const double to[] = {42.0, 73.0, 115.0};
    return QColor(int(std::lround(from[0] + (to[0] - from[0]) * t)), int(std::lround(from[1] + (to[1] - from[1]) * t)),
                  int(std::lround(from[2] + (to[2] - from[2]) * t)));
}

// Pixels whose whole neighbourhood lies inside the path must be covered,
// those whose whole neighbourhood lies outside must be empty.
void expectCovers(const QImage &bitmap, const QPainterPath &path, const char *what)
{
    // Each pixel is judged by four points half a pixel outside its own square; for pixel (10, 10)
    // they are at 9.5 and 11.5 on both axes. Four inside asks for full cover and none inside for
    // an empty pixel. One to three means the outline passes near, where antialiasing may give any
    // alpha, so the pixel is skipped. Pixels on the bitmap's border have points outside the
    // bitmap, so a path that just fills it never gets four there; callers check such pixels by
    // hand.
    int wrong = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            int inside = 0;
            for (double dx : {-0.5, 1.5})
                for (double dy : {-0.5, 1.5})
                    inside += path.contains(QPointF(x + dx, y + dy)) ? 1 : 0;
            const int alpha = qAlpha(bitmap.pixel(x, y));
            if ((inside == 4 && alpha != 255) || (inside == 0 && alpha != 0))
                ++wrong;
        }
    }
    // Wrong pixels are counted and reported once, so a misplaced path gives one failure with its
    // extent and not thousands of lines.
    EXPECT_EQ(wrong, 0) << what;
}

class KVRShapeItemTest : public ::testing::Test
{
protected:
    // The defaults are shared by all items in the process. They are reset before a test so that it
    // starts from known values, and after it because a test may change them, as the creation test
    // does with the fill type.
    void SetUp() override { KVRCGItem::resetItemsDefaults(); }
    void TearDown() override { KVRCGItem::resetItemsDefaults(); }
};

} // namespace

// ---- creation --------------------------------------------------------------------------------

TEST_F(KVRShapeItemTest, ANewShapeTakesTheRegisteredDefaultsAndItsCreationValues)
{
    // The colours and the fill type come from the registered defaults, the rest are creation
    // values. The corner radius is 25 although the shape is a plain rectangle, and the stroke
    // width is 0, so later tests can rely on both without setting them.
    auto item = KVRCGItem::create<KVRShapeItem>();
    EXPECT_EQ(item->shapeType(), KVRShapeItem::Rectangle);
    EXPECT_EQ(item->fillType(), KVRShapeItem::FillColor);
    EXPECT_EQ(item->fillColor(), Color::calibratedRGB(29.0 / 255.0, 56.0 / 255.0, 146.0 / 255.0, 1.0));
    EXPECT_EQ(item->strokeColor(), KVRCGItem::defaultSelectionStrokeColor().rgbaColor());
    EXPECT_TRUE(item->fillGradient()->isLinear());
    EXPECT_EQ(item->fillGradient()->angle(), 270.0);
    EXPECT_EQ(item->strokeWidth(), 0.0);
    EXPECT_EQ(item->cornerRadius(), 25.0);
    EXPECT_EQ(item->polygonSideCount(), 3u);
    EXPECT_EQ(item->lineJoin(), 0);
    EXPECT_EQ(item->lineCap(), 0);
    EXPECT_FALSE(item->useStrokePattern());
    EXPECT_EQ(item->linePattern(), KVRCoreGraphicsUtil::Pattern{});
    EXPECT_EQ(item->shaderID(), KVRShaderTexture);
    // The drawn bitmap is premultiplied, so its colour already contains its alpha and blending has
    // to take it with factor one. A source alpha factor would darken translucent parts a second
    // time.
    EXPECT_EQ(item->sFactorRGB(), GLenum(GL_ONE));
    EXPECT_TRUE(item->shouldUpdateTexture());
    EXPECT_TRUE(bool(item->drawingBlock()));
    EXPECT_EQ(item->displayName(), QStringLiteral("Shape Item"));
    for (const char *key : {"KVRShapeFillType", "KVRShapeFillColor", "KVRShapeFillGradient", "KVRShapeStrokeColor"})
        EXPECT_TRUE(KVRCGItem::defaultValueForKey(QString::fromLatin1(key)).isValid()) << key;

    // A radial fill type in the defaults makes the gradient radial.
    KVRCGItem::setDefaultValue(QStringLiteral("radialGradient"), QStringLiteral("KVRShapeFillType"), false);
    // The default is read when an item is created, so a new item is needed to see the change. The
    // fill type and the gradient's own linear flag are two separate values, and both have to
    // follow the default.
    auto radial = KVRCGItem::create<KVRShapeItem>();
    EXPECT_EQ(radial->fillType(), KVRShapeItem::FillRadialGradient);
    EXPECT_FALSE(radial->fillGradient()->isLinear());
}

// ---- drawing -------------------------------------------------------------------------------------

TEST_F(KVRShapeItemTest, AStrokedRectangleKeepsItsStrokeInsideTheBitmap)
{
    auto item = shape(80, 40);
    item->setFillColor(Color::calibratedRGB(1, 0, 0));
    item->setStrokeColor(Color::calibratedRGB(0, 0, 1));
    item->setStrokeWidth(6);
    // A stroke is centred on its path, so the path is moved in by half the width: 6 / 2 = 3 on
    // each side, which leaves 80 - 6 = 74 by 40 - 6 = 34. The stroke then reaches from 0 to 6 and
    // none of it is cut off by the bitmap.
    EXPECT_EQ(item->rect(), QRectF(3, 3, 74, 34));
    const QImage bitmap = drawnBitmap(*item);
    ASSERT_EQ(bitmap.size(), QSize(80, 40));
    int wrong = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 80; ++x) {
            // The band is 6 pixels on each side: x 0 to 5 and 74 to 79, y 0 to 5 and 34 to 39. All
            // its borders fall on whole pixels, so no pixel is mixed and tolerance 0 is possible.
            const bool edge = x < 6 || y < 6 || x >= 74 || y >= 34;
            if (!near(bitmap.pixel(x, y), edge ? QColor(0, 0, 255) : QColor(255, 0, 0), 0)) {
                ADD_FAILURE() << x << "," << y << " " << describe(bitmap.pixel(x, y)).toStdString();
                // The sixth wrong pixel ends the test, which keeps the log short when the whole
                // drawing is off.
                if (++wrong > 5)
                    return;
            }
        }
    }
}

TEST_F(KVRShapeItemTest, ARadialFillReachesHalfTheWidthFromTheCentre)
{
    // The width is three times the height so that a radius taken from the height, 50, or from the
    // diagonal, about 158, would give other colours than half the width, 150.
    auto item = shape(300, 100);
    item->setFillType(KVRShapeItem::FillRadialGradient);
    const QImage bitmap = drawnBitmap(*item);
    // Every pixel has the colour at its distance / 150; past 150 the last
    // stop goes on to the corners.
    int wrong = 0;
    for (int y = 0; y < 100; y += 3) {
        for (int x = 0; x < 300; x += 7) {
            // A colour is sampled at the pixel's centre, hence the 0.5. Pixel (0, 50) is about
            // 149.5 from the middle and so almost at the last stop, while (150, 0) is 49.5 away
            // and only a third of the way.
            const double d = std::hypot(x + 0.5 - 150.0, y + 0.5 - 50.0);
            if (!near(bitmap.pixel(x, y), defaultGradientAt(d / 150.0)))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(near(bitmap.pixel(150, 50), defaultGradientAt(0))) << describe(bitmap.pixel(150, 50)).toStdString();
    EXPECT_TRUE(near(bitmap.pixel(0, 50), defaultGradientAt(1))) << describe(bitmap.pixel(0, 50)).toStdString();
    EXPECT_TRUE(near(bitmap.pixel(150, 0), defaultGradientAt(1.0 / 3.0))) << describe(bitmap.pixel(150, 0)).toStdString();

    // An ellipse clips the corners away.
    item->setShapeType(KVRShapeItem::Ellipse);
    const QImage ellipse = drawnBitmap(*item);
    for (QPoint corner : {QPoint(0, 0), QPoint(299, 0), QPoint(0, 99), QPoint(299, 99)})
        EXPECT_EQ(qAlpha(ellipse.pixel(corner)), 0) << corner.x() << "," << corner.y();
    // The gradient keeps its circular form inside the ellipse and is not squeezed to fit it. Pixel
    // 2 on the long axis has its centre at 2.5, 147.5 from the middle and nearly at the end; row 1
    // on the short axis is 48.5 away and still near a third.
    EXPECT_TRUE(near(ellipse.pixel(150, 50), defaultGradientAt(0)));
    EXPECT_TRUE(near(ellipse.pixel(2, 50), defaultGradientAt(147.5 / 150.0)));
    EXPECT_TRUE(near(ellipse.pixel(150, 1), defaultGradientAt(48.5 / 150.0)));
}

TEST_F(KVRShapeItemTest, ALinearFillRunsTowardsItsAngleWithNinetyPointingUp)
{
    struct Case {
        double angle;
        QPoint first; // where the first stop shows
        QPoint last;
    };
    // Bitmap row 0 is the top of the item as the output shows it.
    const Case cases[] = {
        {90.0, QPoint(50, 99), QPoint(50, 0)},
        {0.0, QPoint(0, 50), QPoint(99, 50)},
        {270.0, QPoint(50, 0), QPoint(50, 99)},
    };
    for (const Case &each : cases) {
        // A new item for each angle, so that no case starts from the angle of the one before.
        auto item = shape(100, 100);
        item->setFillType(KVRShapeItem::FillLinearGradient);
        item->fillGradient()->setAngle(each.angle);
        const QImage bitmap = drawnBitmap(*item);
        EXPECT_TRUE(near(bitmap.pixel(each.first), defaultGradientAt(0)))
            << each.angle << " " << describe(bitmap.pixel(each.first)).toStdString();
        EXPECT_TRUE(near(bitmap.pixel(each.last), defaultGradientAt(1)))
            << each.angle << " " << describe(bitmap.pixel(each.last)).toStdString();
        // The middle has the same colour at all three angles. It shows that the run spans the full
        // 100 pixels evenly; a run too short or off centre could still have the right ends.
        EXPECT_TRUE(near(bitmap.pixel(50, 50), defaultGradientAt(0.5))) << each.angle;
    }
}

TEST_F(KVRShapeItemTest, DashesAreMeasuredInUserUnitsAndWidthZeroDrawsOnePixel)
{
    auto item = shape(200, 40);
    item->setFillType(KVRShapeItem::FillNone);
    item->setStrokeColor(Color::calibratedRGB(0, 0, 1));
    // With width 2 the path lies 1 inside the bitmap and the stroke fills rows 0 and 1 completely.
    // Row 0 can then be read as plainly lit or unlit.
    item->setStrokeWidth(2);
    item->setStrokePatternString(QStringLiteral("10-10"));
    ASSERT_TRUE(item->useStrokePattern());
    const QImage dashed = drawnBitmap(*item);
    // Runs of lit and unlit pixels along the top edge; the first and last
    // touch the corners.
    QList<int> runs;
    // A run is stored when the state changes, so the last one, which reaches the right corner, is
    // never added. The first is stored but skipped by the check, which starts at index 1.
    bool lit = qAlpha(dashed.pixel(0, 0)) > 128;
    int length = 0;
    for (int x = 0; x < 200; ++x) {
        const bool now = qAlpha(dashed.pixel(x, 0)) > 128;
        if (now != lit) {
            runs.append(length);
            length = 0;
            lit = now;
        }
        ++length;
    }
    // Ten on and ten off over 200 pixels gives far more than six runs. The check stops the loop
    // below from passing without testing anything, as it would with a solid line.
    ASSERT_GE(runs.size(), 6);
    // A dash may end within a pixel, and the threshold of 128 then counts that pixel to one side
    // or the other, so a run may be one longer or shorter.
    for (int i = 1; i < runs.size(); ++i)
        EXPECT_NEAR(runs[i], 10, 1) << "run " << i;
    EXPECT_EQ(qAlpha(dashed.pixel(100, 20)), 0) << "no fill";

    auto thin = shape(50, 30);
    thin->setFillType(KVRShapeItem::FillNone);
    thin->setStrokeColor(Color::calibratedRGB(0, 0, 1));
    // Width 0 does not mean no stroke: the thinnest line is drawn, and it has to stay on the
    // outermost pixels. The probes for empty pixels lie two in from each side, for example rows 2
    // and 27 of 30.
    thin->setStrokeWidth(0);
    const QImage outline = drawnBitmap(*thin);
    for (QPoint edge : {QPoint(25, 0), QPoint(25, 29), QPoint(0, 15), QPoint(49, 15)})
        EXPECT_GT(qAlpha(outline.pixel(edge)), 0) << edge.x() << "," << edge.y();
    for (QPoint inside : {QPoint(25, 2), QPoint(25, 27), QPoint(2, 15), QPoint(47, 15), QPoint(25, 15)})
        EXPECT_EQ(qAlpha(outline.pixel(inside)), 0) << inside.x() << "," << inside.y();
}

TEST_F(KVRShapeItemTest, EllipseRoundedRectangleAndPolygonCoverWhatTheirPathsEnclose)
{
    auto item = shape(100, 100);
    item->setFillColor(Color::calibratedRGB(1, 0, 0));

    item->setShapeType(KVRShapeItem::Ellipse);
    QPainterPath ellipse;
    ellipse.addEllipse(QRectF(0, 0, 100, 100));
    QImage bitmap = drawnBitmap(*item);
    expectCovers(bitmap, ellipse, "ellipse");
    EXPECT_EQ(qAlpha(bitmap.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(bitmap.pixel(50, 50)), 255);

    // Setting a new radius also changes the shape type, here from ellipse to rounded rectangle, so
    // there is no call to setShapeType. Code that wants another shape has to set the type after
    // the radius.
    item->setCornerRadius(10);
    EXPECT_EQ(item->shapeType(), KVRShapeItem::RoundedRectangle);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, 100, 100), 10, 10);
    bitmap = drawnBitmap(*item);
    expectCovers(bitmap, rounded, "rounded rectangle");
    // The corner has to be clear but the middle of the top side filled. expectCovers skips that
    // border pixel, as two of its points lie above the path.
    EXPECT_EQ(qAlpha(bitmap.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(bitmap.pixel(50, 0)), 255);

    item->setShapeType(KVRShapeItem::RegularPolygon);
    item->setPolygonSideCount(5);
    // QTransform applies the call made last to the points first, so the polygon is scaled by 50
    // and then moved. A point at (0, -1) goes to (0, -50) and ends at (50, 0), the top middle of
    // the bitmap.
    QTransform place;
    place.translate(50, 50);
    place.scale(50, 50);
    const QPainterPath pentagon = place.map(BezierPathUtil::bezierPathForRegularPolygon(5));
    bitmap = drawnBitmap(*item);
    expectCovers(bitmap, pentagon, "pentagon");
    EXPECT_EQ(qAlpha(bitmap.pixel(50, 2)), 255) << "the first corner is at the top";
    // The lower side of a pentagon with radius 50 lies at 50 + 50 * cos 36°, about 90, so row 98
    // is below it. Together with the filled pixel near the top this shows that the shape is not
    // upside down.
    EXPECT_EQ(qAlpha(bitmap.pixel(50, 98)), 0) << "a side at the bottom";
    EXPECT_EQ(qAlpha(bitmap.pixel(0, 0)), 0);
}

TEST_F(KVRShapeItemTest, RadiusZeroKeepsARoundedRectangleWithSquareCorners)
{
    auto item = shape(60, 40);
    item->setFillColor(Color::calibratedRGB(1, 0, 0));
    // Only the type is set, so the radius is still the creation value of 25. That is more than
    // half of the height of 40, and the corner still has to come out rounded.
    item->setShapeType(KVRShapeItem::RoundedRectangle);
    EXPECT_EQ(qAlpha(drawnBitmap(*item).pixel(0, 0)), 0) << "radius 25 rounds the corner";
    item->setCornerRadius(0);
    // Radius 0 does not turn the type back into Rectangle, so a later radius finds the shape the
    // user chose.
    EXPECT_EQ(item->shapeType(), KVRShapeItem::RoundedRectangle);
    EXPECT_EQ(qAlpha(drawnBitmap(*item).pixel(0, 0)), 255);
}

// ---- setters -----------------------------------------------------------------------------------------

TEST_F(KVRShapeItemTest, SettersRedrawOrOnlyStoreAsTheirTableSays)
{
    // Each row is one edit and the number of redraw requests it has to cause. An expected 0 means
    // that the setter stores the value and leaves it to other code to ask for a redraw.
    struct Case {
        const char *what;
        std::function<void(KVRShapeItem &)> edit;
        int redraws;
    };
    // The rows start from the creation values, which is why a radius of 25 counts as the same.
    // Fill and stroke differ on purpose in the table: an equal fill colour still asks for a
    // redraw, an equal stroke colour does not. A frame that moves but keeps its 40 by 30 size
    // needs no new drawing, one that grows to 41 does. The gradient rows edit another object and
    // reach the item because it observes its gradient.
    const Case cases[] = {
        {"fill colour, different", [](KVRShapeItem &s) { s.setFillColor(Color::calibratedRGB(0, 1, 0)); }, 1},
        {"fill colour, the same", [](KVRShapeItem &s) { s.setFillColor(s.fillColor()); }, 1},
        {"stroke colour, different", [](KVRShapeItem &s) { s.setStrokeColor(Color::calibratedRGB(0, 1, 0)); }, 1},
        {"stroke colour, the same", [](KVRShapeItem &s) { s.setStrokeColor(s.strokeColor()); }, 0},
        {"stroke width", [](KVRShapeItem &s) { s.setStrokeWidth(3); }, 1},
        {"line cap", [](KVRShapeItem &s) { s.setLineCap(1); }, 1},
        {"line join", [](KVRShapeItem &s) { s.setLineJoin(2); }, 1},
        {"pattern switch", [](KVRShapeItem &s) { s.setUseStrokePattern(true); }, 1},
        {"corner radius, the same", [](KVRShapeItem &s) { s.setCornerRadius(25); }, 0},
        {"corner radius", [](KVRShapeItem &s) { s.setCornerRadius(5); }, 1},
        {"pattern value", [](KVRShapeItem &s) { s.setLinePatternGap2(4); }, 1},
        {"shape type", [](KVRShapeItem &s) { s.setShapeType(KVRShapeItem::Ellipse); }, 0},
        {"fill type", [](KVRShapeItem &s) { s.setFillType(KVRShapeItem::FillNone); }, 0},
        {"side count", [](KVRShapeItem &s) { s.setPolygonSideCount(6); }, 0},
        {"dash count", [](KVRShapeItem &s) { s.setDashCount(4); }, 0},
        {"fill image", [](KVRShapeItem &s) { s.setFillImage(QImage(2, 2, QImage::Format_RGBA8888)); }, 0},
        {"frame, moved", [](KVRShapeItem &s) { s.setFrame(QRectF(5, 5, 40, 30)); }, 0},
        {"frame, resized", [](KVRShapeItem &s) { s.setFrame(QRectF(0, 0, 41, 30)); }, 1},
        {"gradient angle", [](KVRShapeItem &s) { s.fillGradient()->setAngle(10); }, 1},
        {"gradient type", [](KVRShapeItem &s) { s.fillGradient()->setIsLinear(false); }, 1},
    };
    for (const Case &each : cases) {
        // Rows do not affect each other, as each gets its own item. The counter is set to 0 after
        // creation, so requests made while the item was built do not count.
        auto item = KVRCGItem::createWithFrame<CountingShapeItem>(QRectF(0, 0, 40, 30));
        item->redraws = 0;
        each.edit(*item);
        EXPECT_EQ(item->redraws.load(), each.redraws) << each.what;
    }
}

TEST_F(KVRShapeItemTest, PatternValuesSetTheirCountAndTheTextSwitchesThePatternOnAndOff)
{
    auto item = KVRCGItem::create<KVRShapeItem>();
    // The values are ordered dash 1, gap 1, dash 2 and so on, and setting one makes the count end
    // at it: dash 2 is the third, so 3. Setting gap 1 afterwards lowers the count to 2, but dash 2
    // keeps its stored 2.
    item->setLinePatternDash2(2);
    EXPECT_EQ(item->dashCount(), 3u);
    item->setLinePatternGap1(1);
    EXPECT_EQ(item->dashCount(), 2u);
    EXPECT_EQ(item->linePatternDash2(), 2.0);
    // The setters for single values do not switch the pattern on, and while it is off the text is
    // "0" whatever is stored.
    EXPECT_EQ(item->strokePatternString(), QStringLiteral("0")) << "no pattern in use";

    // The text sets everything at once: three parts give a count of 3, the places after them
    // become 0 and the pattern is switched on. The 0 in the middle is a real value and does not
    // end the list. Written back, each part has one decimal.
    item->setStrokePatternString(QStringLiteral("4-0-2"));
    EXPECT_TRUE(item->useStrokePattern());
    EXPECT_EQ(item->dashCount(), 3u);
    EXPECT_EQ(item->linePattern(), (KVRCoreGraphicsUtil::Pattern{4, 0, 2, 0, 0, 0}));
    EXPECT_EQ(item->strokePatternString(), QStringLiteral("4.0-0.0-2.0"));
    // Inspectors edit the stroke through its interface.
    ItemStroke &stroke = *item;
    // The call goes through a reference to the interface and has to change the item itself. The
    // text "0" switches the pattern off and empties its count.
    stroke.setStrokePatternString(QStringLiteral("0"));
    EXPECT_FALSE(item->useStrokePattern());
    EXPECT_EQ(item->dashCount(), 0u);

    item->setLinePatternGap3(3);
    item->setStrokeWidth(4);
    item->setCornerRadius(9);
    // The return value says whether the item handled the key. Nil becomes 0 for these numbers,
    // also for the corner radius, whose creation value is 25. The fill type has no such meaning
    // and is refused.
    for (const char *key : {"linePatternGap3", "strokeWidth", "cornerRadius"})
        EXPECT_TRUE(item->setNilValueForKey(QString::fromLatin1(key))) << key;
    EXPECT_EQ(item->linePatternGap3(), 0.0);
    EXPECT_EQ(item->strokeWidth(), 0.0);
    EXPECT_EQ(item->cornerRadius(), 0.0);
    EXPECT_FALSE(item->setNilValueForKey(QStringLiteral("fillType")));

    // Setting the text rewrites the single dashes and gaps, so whoever observes one of them has to
    // be told when the text changes.
    const QStringList affecting = item->keyPathsAffectingKey(QStringLiteral("linePatternDash1"));
    EXPECT_TRUE(affecting.contains(QStringLiteral("strokePatternString")));
}

TEST_F(KVRShapeItemTest, UndoKeysNamesAndIconsByShapeType)
{
    auto item = KVRCGItem::create<KVRShapeItem>();
    const QSet<QString> keys = item->keysForValuesToObserveForUndo();
    const QList<std::pair<QString, QString>> named{
        {QStringLiteral("fillColor"), QStringLiteral("Fill Color")},
        {QStringLiteral("strokeColor"), QStringLiteral("Stroke Color")},
        {QStringLiteral("strokeWidth"), QStringLiteral("Stroke Width")},
        {QStringLiteral("fillType"), QStringLiteral("Fill Type")},
        {QStringLiteral("cornerRadius"), QStringLiteral("Corner Radius")},
        {QStringLiteral("lineCap"), QStringLiteral("Line Cap")},
        {QStringLiteral("lineJoin"), QStringLiteral("Line Join")},
        {QStringLiteral("useStrokePattern"), QStringLiteral("Stroke Pattern")},
    };
    // A key has to be both observed for undo and named, since an observed key without its own name
    // would give the user a poor undo title.
    for (const auto &[key, name] : named) {
        EXPECT_TRUE(keys.contains(key)) << key.toStdString();
        EXPECT_EQ(item->presentablePropertyNameForKey(key), name);
    }
    EXPECT_TRUE(keys.contains(QStringLiteral("frame"))) << "the base's keys stay";
    // Keys that the shape does not name itself have to give what a plain base item gives, so the
    // override must pass them on.
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("displayName")),
              KVRCGItem::create()->presentablePropertyNameForKey(QStringLiteral("displayName")));

    EXPECT_EQ(KVRShapeItem::iconNameForShapeType(KVRShapeItem::Rectangle, false), QStringLiteral("ShapeRectangleOffState"));
    EXPECT_EQ(KVRShapeItem::iconNameForShapeType(KVRShapeItem::RoundedRectangle, true),
              QStringLiteral("ShapeRoundedRectangleOnState"));
    EXPECT_EQ(KVRShapeItem::iconNameForShapeType(KVRShapeItem::Ellipse, false), QStringLiteral("ShapeElipseOffState"));
    // A regular polygon has no icon, which callers see as an empty name.
    EXPECT_TRUE(KVRShapeItem::iconNameForShapeType(KVRShapeItem::RegularPolygon, false).isEmpty());
}

// ---- text forms and the element ---------------------------------------------------------------------

TEST_F(KVRShapeItemTest, FillAndShapeWordsBothWaysWithTheirMessages)
{
    EXPECT_EQ(KVRShapeItem::fillTypeFromString(QStringLiteral("clearColor")), KVRShapeItem::FillNone);
    EXPECT_EQ(KVRShapeItem::fillTypeFromString(QStringLiteral("color")), KVRShapeItem::FillColor);
    EXPECT_EQ(KVRShapeItem::fillTypeFromString(QStringLiteral("linearGradient")), KVRShapeItem::FillLinearGradient);
    EXPECT_EQ(KVRShapeItem::fillTypeFromString(QStringLiteral("radialGradient")), KVRShapeItem::FillRadialGradient);
    // The words do not all go both ways. "clearColor" is read as no fill, but no fill is written
    // as "color", so an item without fill comes back with one.
    EXPECT_EQ(KVRShapeItem::stringFromFillType(KVRShapeItem::FillNone), QStringLiteral("color"));
    EXPECT_EQ(KVRShapeItem::stringFromFillType(KVRShapeItem::FillRadialGradient), QStringLiteral("radialGradient"));
    EXPECT_EQ(KVRShapeItem::shapeTypeFromString(QStringLiteral("roundedRectangle")), KVRShapeItem::RoundedRectangle);
    EXPECT_EQ(KVRShapeItem::shapeTypeFromString(QStringLiteral("ellipse")), KVRShapeItem::Ellipse);
    EXPECT_EQ(KVRShapeItem::stringFromShapeType(KVRShapeItem::Ellipse), QStringLiteral("ellipse"));

    // The capture starts after the valid conversions, so the list below holds the messages of the
    // next four calls and in their order. Each of them still returns a usable fallback, a colour
    // fill or a rectangle, and does not fail. RegularPolygon is a real type but has no word, so it
    // is reported like an unknown one.
    StderrCapture console;
    EXPECT_EQ(KVRShapeItem::fillTypeFromString(QStringLiteral("pattern")), KVRShapeItem::FillColor);
    EXPECT_EQ(KVRShapeItem::stringFromFillType(9), QStringLiteral("color"));
    EXPECT_EQ(KVRShapeItem::shapeTypeFromString(QStringLiteral("star")), KVRShapeItem::Rectangle);
    EXPECT_EQ(KVRShapeItem::stringFromShapeType(KVRShapeItem::RegularPolygon), QStringLiteral("rectangle"));
    EXPECT_EQ(console.lines(), QStringList({QStringLiteral("No type for fillTypeString: pattern"),
                                            QStringLiteral("No String fro fill type: 9"),
                                            QStringLiteral("Invalid ShapeType: star"),
                                            QStringLiteral("No String for shape type: 131105")}));
}

TEST_F(KVRShapeItemTest, TheShapeElementIsWrittenAndReadBackFieldByField)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(10, 20, 120, 60));
    item->setShapeType(KVRShapeItem::Ellipse);
    item->setStrokeWidth(2.5);
    item->setLineCap(2);
    item->setLineJoin(2);
    // Alpha is written as a whole number out of 255. 0.4 * 255 is 102 exactly, so this value
    // survives the trip; one that falls between two steps would come back slightly changed.
    item->setStrokeColor(Color::calibratedRGB(1, 0, 0, 0.4));
    item->setStrokePatternString(QStringLiteral("6-2-1"));
    item->setFillColor(Color::calibratedRGB(0, 1, 0));

    const platform::XmlElement element = item->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("shape"));
    EXPECT_EQ(element.attribute(QStringLiteral("shapeType")), QStringLiteral("ellipse"));
    const platform::XmlElement stroke = element.firstChildElement(QStringLiteral("stroke"));
    EXPECT_EQ(stroke.attribute(QStringLiteral("width")), QStringLiteral("2.500000"));
    EXPECT_EQ(stroke.attribute(QStringLiteral("lineCap")), QStringLiteral("LineCapSquare"));
    EXPECT_EQ(stroke.attribute(QStringLiteral("lineJoin")), QStringLiteral("LineJoinBevel"));
    EXPECT_EQ(stroke.attribute(QStringLiteral("pattern")), QStringLiteral("6.0-2.0-1.0"));
    EXPECT_EQ(stroke.firstChildElement(QStringLiteral("color")).attribute(QStringLiteral("alpha")), QStringLiteral("102"));
    // One child means that the fill in use is written alone, without the gradient that the item
    // also holds.
    EXPECT_EQ(element.firstChildElement(QStringLiteral("fill")).childElements().size(), 1);

    // Reading goes through the registry, which picks the class by the element's name, so this also
    // fails if "shape" is not registered. The result is a base pointer and has to be cast.
    auto read = KVRCGItemRegistry::shared().itemFromXMLElement(element, {});
    auto shapeRead = std::dynamic_pointer_cast<KVRShapeItem>(read);
    ASSERT_NE(shapeRead, nullptr) << "\"shape\" is a registered element";
    EXPECT_EQ(shapeRead->frame(), QRectF(10, 20, 120, 60));
    EXPECT_EQ(shapeRead->shapeType(), KVRShapeItem::Ellipse);
    EXPECT_EQ(shapeRead->strokeWidth(), 2.5);
    EXPECT_EQ(shapeRead->lineCap(), 2);
    EXPECT_EQ(shapeRead->lineJoin(), 2);
    EXPECT_EQ(shapeRead->strokeColor(), Color::calibratedRGB(1, 0, 0, 102.0 / 255.0));
    EXPECT_TRUE(shapeRead->useStrokePattern());
    EXPECT_EQ(shapeRead->dashCount(), 3u);
    EXPECT_EQ(shapeRead->fillType(), KVRShapeItem::FillColor);
    EXPECT_EQ(shapeRead->fillColor(), Color::calibratedRGB(0, 1, 0));
    // Writing the read item again and comparing the whole element also catches fields that the
    // checks above do not name.
    EXPECT_EQ(shapeRead->XMLElement(), element);
}

TEST_F(KVRShapeItemTest, WhatTheElementDoesNotHoldReadsAsTheCreationValues)
{
    // A polygon without fill is written as a rectangle with a colour fill;
    // radius and side count are not written.
    auto polygon = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 50, 50));
    polygon->setShapeType(KVRShapeItem::RegularPolygon);
    polygon->setPolygonSideCount(7);
    // A radius of 0 leaves the polygon a polygon, unlike the radius of 10 that turned an ellipse
    // into a rounded rectangle. The message counted at the end depends on this, as it is printed
    // for the polygon type.
    polygon->setCornerRadius(0);
    polygon->setFillType(KVRShapeItem::FillNone);
    StderrCapture console;
    // The copy is made by way of the element, as the message about the missing word shows.
    // Whatever the element does not hold is therefore lost in a copy too: 7 sides become 3 and
    // radius 0 becomes 25.
    auto reread = std::dynamic_pointer_cast<KVRShapeItem>(polygon->newItemCopy());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->shapeType(), KVRShapeItem::Rectangle);
    EXPECT_EQ(reread->fillType(), KVRShapeItem::FillColor);
    EXPECT_EQ(reread->polygonSideCount(), 3u);
    EXPECT_EQ(reread->cornerRadius(), 25.0);
    EXPECT_EQ(console.count(QStringLiteral("No String for shape type: 131105")), 1);
}

TEST_F(KVRShapeItemTest, AnElementWithoutStrokeOrWithAnUnknownShapeReadsTheFallbacks)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 50, 50));
    platform::XmlElement element = item->XMLElement();
    // The two defects are separate: without the stroke element its values have to come from
    // fallbacks, and the unknown word tests the shape type. Neither may keep the item from being
    // read.
    element.removeChildElements(QStringLiteral("stroke"));
    element.setAttribute(QStringLiteral("shapeType"), QStringLiteral("hexagram"));
    StderrCapture console;
    auto read = std::dynamic_pointer_cast<KVRShapeItem>(KVRCGItemRegistry::shared().itemFromXMLElement(element, {}));
    const QStringList lines = console.lines();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->shapeType(), KVRShapeItem::Rectangle);
    EXPECT_EQ(read->strokeWidth(), 0.0);
    EXPECT_EQ(read->lineCap(), 0);
    // The fallbacks for a missing stroke are not the creation values. The line join is 1 where a
    // new item has 0, and the colour is fully transparent where a new item takes the selection
    // stroke colour.
    EXPECT_EQ(read->lineJoin(), 1);
    EXPECT_EQ(read->strokeColor().alphaComponent(), 0.0);
    EXPECT_FALSE(read->useStrokePattern());
    EXPECT_TRUE(lines.contains(QStringLiteral("Invalid ShapeType: hexagram")));
    // A missing cap or join gives the same message as a word that is not known.
    EXPECT_TRUE(lines.contains(QStringLiteral("invalid Line Cap")));
    EXPECT_TRUE(lines.contains(QStringLiteral("invalid Line Join")));
}

TEST_F(KVRShapeItemTest, AGradientFillIsCopiedIntoTheItemsOwnObservedGradient)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 50, 50));
    item->setFillType(KVRShapeItem::FillRadialGradient);
    // Setting the fill type does not stand in for the gradient's own flag, so the test sets both.
    // The stops at 0.2 and 0.8 and the colours differ from the default gradient, so a reader that
    // ignored the element would be noticed.
    item->fillGradient()->setIsLinear(false);
    item->fillGradient()->setGradient(
        Gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 0, 1)}, {0.2, 0.8}));
    const platform::XmlElement element = item->XMLElement();
    EXPECT_FALSE(element.firstChildElement(QStringLiteral("fill")).firstChildElement(QStringLiteral("radialGradient")).isNull());

    // Created directly and not through the registry, which would build a plain KVRShapeItem
    // without the counter.
    auto read = KVRCGItem::createWithXMLElement<CountingShapeItem>(element, {});
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->fillType(), KVRShapeItem::FillRadialGradient);
    EXPECT_FALSE(read->fillGradient()->isLinear());
    EXPECT_TRUE(read->fillGradient()->gradient().isEqualToGradient(item->fillGradient()->gradient()));

    // The gradient read into is the one the item observes.
    read->redraws = 0;
    read->fillGradient()->setAngle(30);
    // Exactly one request: 0 would mean that reading had put in a gradient the item does not
    // observe, and 2 that it observes the gradient twice.
    EXPECT_EQ(read->redraws.load(), 1);

    // A gradient error reaches the caller; the item is still read.
    platform::XmlElement bad = element;
    // The damaged element is put together from the inside out. The gradient loses its locations,
    // the emptied fill takes that gradient, and the item's element takes that fill in place of its
    // old one.
    platform::XmlElement fill = bad.firstChildElement(QStringLiteral("fill"));
    platform::XmlElement gradient = fill.firstChildElement(QStringLiteral("radialGradient"));
    gradient.removeChildElements(QStringLiteral("locations"));
    fill.removeAllContent();
    fill.appendChild(gradient);
    bad.removeChildElements(QStringLiteral("fill"));
    bad.appendChild(fill);
    platform::Error error;
    auto withError = KVRCGItem::createWithXMLElement<KVRShapeItem>(bad, {}, &error);
    // A pointer that is not null does not mean that reading went without error, so callers who
    // care have to look at the error too. The incomplete gradient is dropped as a whole and the
    // default one stays.
    ASSERT_NE(withError, nullptr);
    EXPECT_EQ(error.code(), 3);
    EXPECT_TRUE(withError->fillGradient()->gradient().isEqualToGradient(KVRGradient::defaultGradient()));
}

// ---- threads -------------------------------------------------------------------------------------

TEST_F(KVRShapeItemTest, EditsOnTheMainThreadRaceNoRedraw)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 64, 48));
    std::atomic<bool> stop{false};
    std::atomic<int> drawn{0};
    // The drawer thread reads the item while the main thread edits it. drawnBitmap fetches the
    // drawing block first and the frame size after it, so the two may come from different edits,
    // and drawing has to cope with that. The lambda holds references to locals, which is why the
    // thread is joined before the test ends.
    std::thread drawer([&] {
        while (!stop.load()) {
            drawnBitmap(*item);
            ++drawn;
        }
    });
    // The loop makes at least 400 edits and goes on until 20 drawings are done, since a slow
    // drawer could otherwise miss nearly all of them. The limit of 100000 inside ends the edits if
    // the drawings do not come.
    for (int edit = 0; edit < 400 || drawn.load() < 20; ++edit) {
        // The edits repeat in cycles of different length, so the drawer meets many combinations:
        // width 0 to 6, pattern on for two edits out of three, frame width 64 to 66. These and the
        // fill, stroke and shape cycles line up again only after 420 edits.
        item->setStrokeWidth(edit % 7);
        item->setFillColor(Color::calibratedRGB((edit % 10) / 10.0, 0, 1));
        item->setStrokeColor(Color::calibratedRGB(0, (edit % 5) / 5.0, 0));
        item->setShapeType(edit % 2 ? KVRShapeItem::Ellipse : KVRShapeItem::RegularPolygon);
        item->setFillType(edit % 4);
        item->setStrokePatternString(edit % 3 ? QStringLiteral("3-2") : QStringLiteral("0"));
        item->fillGradient()->setAngle(edit);
        item->fillGradient()->setGradient(KVRGradient::defaultGradient());
        item->setFrame(QRectF(0, 0, 64 + edit % 3, 48));
        if (edit > 100000)
            break;
    }
    // The flag has to be set before join, or the drawer would never leave its loop and join would
    // wait for ever.
    stop = true;
    drawer.join();
    // The pixels are not compared, because they depend on timing. A race would show as a crash, as
    // a failed prepareData inside drawnBitmap or in a run under a thread checker.
    EXPECT_GT(drawn.load(), 0);
}
