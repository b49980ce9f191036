// The shape item through the per-frame path on a real GL context: drawn on
// the global queue, uploaded and composed as the compositor does it.

#include "ItemRenderHarness.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <gtest/gtest.h>

using vantelo::test::ItemRenderHarness;

namespace {

// The margins of 250 and 5 allow for small rounding on the way through the GPU. isLit leaves alpha
// out, so opaque black counts as unlit.
bool isBlue(QRgb p) { return qBlue(p) > 250 && qRed(p) < 5 && qGreen(p) < 5; }
bool isRed(QRgb p) { return qRed(p) > 250 && qGreen(p) < 5 && qBlue(p) < 5; }
bool isLit(QRgb p) { return qRed(p) || qGreen(p) || qBlue(p); }

class KVRShapeItemRenderingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // Done before the context is released, so that whatever the manager lets go of still has
        // its context.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        // A failed ASSERT returns from SetUp before the harness exists; TearDown then resets a
        // null pointer, which does nothing.
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        KVRShaderManager::resetShaderManager();
        KVRCGItem::resetItemsDefaults();
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(100, 80));
    }
    void TearDown() override { harness.reset(); }

    QImage shown(const std::shared_ptr<KVRShapeItem> &item)
    {
        bool ready = false;
        // Frames are run until the item reports ready, since a drawing has to be swapped in before
        // it shows. A timeout fails through EXPECT, so the caller still gets the last picture to
        // check.
        const QImage picture =
            harness->frameUntil({item}, 0.0, [&] { return item->isReadyForPlayback(); }, &ready);
        EXPECT_TRUE(ready) << "the drawn texture was never swapped in";
        return picture;
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
};
std::shared_ptr<KVROpenGLContext> KVRShapeItemRenderingTest::s_context;

} // namespace

TEST_F(KVRShapeItemRenderingTest, AStrokedRectangleShowsItsStrokeInsideItsFrameOnTheOutput)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(10, 20, 80, 40));
    item->setFillColor(Color::calibratedRGB(1, 0, 0));
    item->setStrokeColor(Color::calibratedRGB(0, 0, 1));
    item->setStrokeWidth(6);
    const QImage picture = shown(item);
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isLit), QRect(10, 20, 80, 40)) << "nothing outside the frame";
    // The fill is what the 6 wide stroke leaves free on each side: 10 + 6 = 16, 20 + 6 = 26, 80 -
    // 12 = 68 and 40 - 12 = 28.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(16, 26, 68, 28));
    // Each side is probed at both ends of its band: x 10 and 15 on the left, 84 and 89 on the
    // right, and likewise y 20 and 25, 54 and 59.
    for (QPointF blue : {QPointF(10, 40), QPointF(15, 40), QPointF(50, 20), QPointF(50, 25), QPointF(89, 40),
                         QPointF(84, 40), QPointF(50, 59), QPointF(50, 54)})
        EXPECT_TRUE(isBlue(harness->at(picture, blue.x(), blue.y()))) << blue.x() << "," << blue.y();
}

TEST_F(KVRShapeItemRenderingTest, ALinearFillAtNinetyRisesFromTheFirstStopAtTheBottomOfTheOutput)
{
    auto item = KVRCGItem::createWithFrame<KVRShapeItem>(QRectF(0, 0, 100, 80));
    // A stroke of width 0 still draws a line one pixel wide, so it is made transparent to keep it
    // off the gradient.
    item->setStrokeColor(Color::calibratedRGB(0, 0, 0, 0));
    item->setFillType(KVRShapeItem::FillLinearGradient);
    item->fillGradient()->setAngle(90);
    item->fillGradient()->setGradient(
        Gradient({Color::calibratedRGB(1, 0, 0), Color::calibratedRGB(0, 0, 1)}, {0.0, 1.0}));
    const QImage picture = shown(item);
    // Composition y runs up: y 0 is the bottom of the picture sent.
    EXPECT_GT(qRed(harness->at(picture, 50, 1)), 245);
    // The centre of row 78 lies at 78.5 / 80, about 0.98 of the way, which gives a blue near 250;
    // 245 leaves some slack.
    EXPECT_GT(qBlue(harness->at(picture, 50, 78)), 245);
}
