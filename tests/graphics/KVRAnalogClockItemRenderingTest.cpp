// The analog clock on a real GL context, composed as an output does it: an
// atlas PNG written here (a grey dial, and each hand a bar of its own colour
// pointing up from its quadrant's centre) drawn at a fixed time of day. The
// hands must stand where the time puts them, turned about the item's
// centre, with the dial everywhere else inside the item.

#include "ItemRenderHarness.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRAnalogClockItem.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <numbers>

using vantelo::test::ItemRenderHarness;
using vantelo::test::ScopedFixedClock;

namespace {

constexpr int kQuadrant = 200; // atlas quadrant side: drawn 1:1 on a 200 x 200 item
constexpr double kHandLength = 80.0;
const QColor kDial(128, 128, 128);

bool isHour(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
bool isMinute(QRgb p) { return qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60; }
bool isSecond(QRgb p) { return qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60; }
bool isDial(QRgb p)
{
    return std::abs(qRed(p) - 128) < 6 && std::abs(qGreen(p) - 128) < 6 && std::abs(qBlue(p) - 128) < 6;
}
bool isLit(QRgb p) { return qRed(p) || qGreen(p) || qBlue(p) || qAlpha(p); }

// Quadrants as the image shows them: dial top-left, hour hand top-right,
// minute hand bottom-right, second hand bottom-left (texture t = 0 is the
// image's top row).
QString writeAtlas(const QTemporaryDir &folder)
{
    QImage atlas(2 * kQuadrant, 2 * kQuadrant, QImage::Format_ARGB32_Premultiplied);
    atlas.fill(Qt::transparent);
    QPainter painter(&atlas);
    // A gutter of two clear texels keeps the grey from bleeding into the
    // hands' quadrants when their edges are sampled.
    painter.fillRect(QRect(2, 2, kQuadrant - 4, kQuadrant - 4), kDial);
    const auto bar = [&](QPoint quadrantOrigin, const QColor &color) {
        const QPoint centre = quadrantOrigin + QPoint(kQuadrant / 2, kQuadrant / 2);
        painter.fillRect(QRect(centre.x() - 4, centre.y() - int(kHandLength), 8, int(kHandLength)), color);
    };
    bar(QPoint(kQuadrant, 0), Qt::red);
    bar(QPoint(kQuadrant, kQuadrant), Qt::green);
    bar(QPoint(0, kQuadrant), Qt::blue);
    painter.end();
    const QString path = folder.filePath(QStringLiteral("clock.png"));
    EXPECT_TRUE(atlas.save(path, "PNG"));
    return path;
}

// The direction (degrees, counter-clockwise from twelve o'clock) of the hand
// whose unit vector is (x, y) in the output's upward coordinates.
double clockAngleOf(double x, double y)
{
    return std::atan2(-x, y) * 180.0 / std::numbers::pi;
}

// The angle between two directions, in 0..180.
double angleBetween(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

double distanceToSegment(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    const double t = std::clamp(QPointF::dotProduct(p - a, ab) / QPointF::dotProduct(ab, ab), 0.0, 1.0);
    const QPointF d = p - (a + t * ab);
    return std::hypot(d.x(), d.y());
}

class AnalogClockRenderingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(folder.isValid());
        KVRShaderManager::resetShaderManager();
        KVRCGItem::resetItemsDefaults();
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(400, 300));
    }
    void TearDown() override { harness.reset(); }

    QImage shown(const std::shared_ptr<KVRAnalogClockItem> &item)
    {
        bool held = false;
        harness->frameUntil(
            {item}, 0.0,
            [&] { return item->isReadyForPlayback() && item->textureToUpdate()->state() == KVRTextureState::Empty; },
            &held);
        EXPECT_TRUE(held) << "the atlas never loaded";
        return harness->frame({item}, 0.0);
    }

    // Where the pixels of a hand lie: their mean position, or nothing.
    std::optional<QPointF> centroid(const QImage &picture, bool (*test)(QRgb)) const
    {
        double x = 0, y = 0;
        int count = 0;
        for (int cy = 0; cy < harness->size().height(); ++cy) {
            for (int cx = 0; cx < harness->size().width(); ++cx) {
                if (test(harness->at(picture, cx, cy))) {
                    x += cx + 0.5;
                    y += cy + 0.5;
                    ++count;
                }
            }
        }
        if (count < 50)
            return std::nullopt;
        return QPointF(x / count, y / count);
    }

    // Each hand's colour lies from the centre along its angle; every other
    // pixel inside the frame is the dial, and nothing is drawn outside it.
    void expectClock(const QImage &picture, const QRectF &frame, double hour, double minute, double second)
    {
        const QPointF centre = frame.center();
        // The hands scale with the item: the atlas quadrant fills the frame.
        const double handLength = kHandLength * frame.width() / kQuadrant;
        struct Hand
        {
            const char *name;
            bool (*test)(QRgb);
            double angle;
        };
        const Hand hands[] = {{"hour", isHour, hour}, {"minute", isMinute, minute}, {"second", isSecond, second}};
        QList<std::pair<QPointF, QPointF>> segments;
        for (const Hand &hand : hands) {
            SCOPED_TRACE(hand.name);
            const auto where = centroid(picture, hand.test);
            ASSERT_TRUE(where) << "the hand is not drawn";
            const QPointF offset = *where - centre;
            const double length = std::hypot(offset.x(), offset.y());
            EXPECT_GT(length, 0.25 * handLength);
            EXPECT_LT(length, 0.75 * handLength);
            EXPECT_LT(angleBetween(clockAngleOf(offset.x() / length, offset.y() / length), hand.angle), 4.0)
                << "centroid " << where->x() << ", " << where->y();
            const double radians = hand.angle * std::numbers::pi / 180.0;
            segments.append({centre, centre + handLength * QPointF(-std::sin(radians), std::cos(radians))});
        }
        int notDial = 0;
        int litOutside = 0;
        for (int y = 0; y < harness->size().height(); ++y) {
            for (int x = 0; x < harness->size().width(); ++x) {
                const QPointF p(x + 0.5, y + 0.5);
                const QRgb pixel = harness->at(picture, x, y);
                if (!frame.adjusted(-1, -1, 1, 1).contains(p)) {
                    litOutside += isLit(pixel) ? 1 : 0;
                    continue;
                }
                if (!frame.adjusted(4, 4, -4, -4).contains(p))
                    continue; // the dial's gutter
                bool nearHand = false;
                for (const auto &[from, to] : segments)
                    nearHand = nearHand || distanceToSegment(p, from, to) < 10.0;
                if (!nearHand && !isDial(pixel))
                    ++notDial;
            }
        }
        EXPECT_EQ(notDial, 0) << "dial pixels elsewhere inside the item";
        EXPECT_EQ(litOutside, 0) << "nothing is drawn outside the item";
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    QTemporaryDir folder;
    std::unique_ptr<ItemRenderHarness> harness;
};
std::shared_ptr<KVROpenGLContext> AnalogClockRenderingTest::s_context;

} // namespace

TEST_F(AnalogClockRenderingTest, HandsStandWhereTheTimePutsThemAndTurnAboutTheFramesCentre)
{
    const ScopedFixedClock clock(QDateTime(QDate(2026, 3, 2), QTime(9, 45, 30), Qt::LocalTime));
    const QRectF frame(50, 40, 200, 200);
    auto item = KVRCGItem::createWithFrame<KVRAnalogClockItem>(frame);
    item->setImagePath(writeAtlas(folder));

    {
        SCOPED_TRACE("09:45:30");
        // Second hand straight down, minute hand left just above the
        // horizontal, hour hand up and to the left.
        expectClock(shown(item), frame, -292.5, -273.0, -180.0);
    }

    // Moved and smaller: the pivot follows the new centre.
    const QRectF moved(190, 70, 160, 160);
    item->setFrame(moved);
    {
        SCOPED_TRACE("moved");
        expectClock(harness->frame({item}, 0.0), moved, -292.5, -273.0, -180.0);
    }
}
