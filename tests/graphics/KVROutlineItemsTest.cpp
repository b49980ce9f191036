// The outline rectangle and the selection frame drawn as the compositor
// draws them (ItemRenderHarness) on a real GL context, with the pixels and
// the tracker buffer read back.

#include "ItemRenderHarness.h"
#include "TestSupport.h"
#include "KVRIOLib/graphics/KVRRectangleGL.h"
#include "KVRIOLib/graphics/KVRSelectionItem.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <gtest/gtest.h>

#include <QOpenGLFunctions_3_3_Core>

#include <array>
#include <cmath>
#include <cstdlib>

using vantelo::test::ItemRenderHarness;

namespace {

// Counts a pixel as drawn if any channel is set. Alpha is included, so opaque black counts as lit
// as well.
bool isLit(QRgb pixel)
{
    return qRed(pixel) != 0 || qGreen(pixel) != 0 || qBlue(pixel) != 0 || qAlpha(pixel) != 0;
}

// Blended 8-bit channels can round either way; the default tolerance of 3 absorbs that without
// confusing the levels compared in these tests.
bool near(int value, int expected, int tolerance = 3)
{
    return std::abs(value - expected) <= tolerance;
}

// Compares the four numbers separately, so a failure names the one that is off. A tolerance of 0
// turns it into an exact comparison.
void expectRect(const QRectF &actual, const QRectF &expected, double tolerance = 1e-4)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

// Runs all tests on one GL context that is created once for the suite, while the shader manager is
// reset before each test so that no test depends on shaders an earlier one loaded.
class OutlineItemsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // Comes before the context is released, since GL programs can only be deleted while their
        // context still exists.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so without a usable context no
        // test goes on to draw.
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        KVRShaderManager::resetShaderManager();
    }
    // Gives each test a target of its own size on the shared context.
    std::unique_ptr<ItemRenderHarness> makeHarness(QSize size)
    {
        return std::make_unique<ItemRenderHarness>(s_context, size);
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
};
std::shared_ptr<KVROpenGLContext> OutlineItemsTest::s_context;

} // namespace

// ---- outline rectangle ----------------------------------------------------------------------------

TEST_F(OutlineItemsTest, AnOutlineRectangleSitsOnPixelCentresAndLightsAOnePixelBorderWhateverItsLineWidth)
{
    auto harness = makeHarness(QSize(16, 8));
    // Both widths are held to the same expectations: a width of 3 must not thicken the border.
    for (const float lineWidth : {1.0f, 3.0f}) {
        SCOPED_TRACE(lineWidth);
        auto outline = KVRRectangleGL::createWithFrameColorsLineWidth(QRectF(0.3, 0, 9.5, 4),
                                                                      Color::calibratedRGB(1, 0, 0, 1), lineWidth);
        EXPECT_TRUE(outline->isReadyForPlayback()) << "nothing to load";
        EXPECT_FALSE(outline->textureClass());
        EXPECT_EQ(outline->texture(), nullptr);
        EXPECT_EQ(outline->shaderID(), KVRShaderColor);
        EXPECT_EQ(outline->primitiveType(), GLenum(GL_LINE_LOOP));
        EXPECT_EQ(outline->polygonMode(), GLenum(GL_LINE));
        EXPECT_EQ((std::array<GLenum, 4>{outline->sFactorRGB(), outline->sFactorAlpha(), outline->dFactorRGB(),
                                         outline->dFactorAlpha()}),
                  (std::array<GLenum, 4>{770, 770, 771, 771}));

        const QImage picture = harness->frame({outline}, 0.0);
        // The frame has been moved onto pixel centres: x goes from 0.3 to 1.5, y from 0 to 0.5 and
        // the width from 9.5 to 10. The pixel checks below are based on this rectangle, not on the
        // one passed in.
        expectRect(outline->frame(), QRectF(1.5, 0.5, 10, 4));
        // GL leaves the pixel where two segments of a loop meet to the
        // implementation (llvmpipe leaves one corner dark): corners may be
        // unlit, every other border pixel is lit red and nothing else is.
        int litCorners = 0;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 16; ++x) {
                // The lines run at x = 1.5 and 1.5 + 10 = 11.5, which are the centres of columns 1
                // and 11. Likewise y = 0.5 and 4.5 are the centres of rows 0 and 4.
                const bool vertical = (x == 1 || x == 11) && y >= 0 && y <= 4;
                const bool horizontal = (y == 0 || y == 4) && x >= 1 && x <= 11;
                const QRgb pixel = harness->at(picture, x, y);
                if (vertical && horizontal) {
                    litCorners += isLit(pixel) ? 1 : 0;
                    // A corner may be dark, but a lit one has to be the full red like the rest of
                    // the border.
                    EXPECT_TRUE(!isLit(pixel) || pixel == qRgba(255, 0, 0, 255));
                    continue;
                }
                // Checks both directions at once: border pixels must be lit, and inside and
                // outside pixels must not be.
                EXPECT_EQ(isLit(pixel), vertical || horizontal) << "composition pixel " << x << ", " << y;
                if (vertical || horizontal) {
                    EXPECT_EQ(pixel, qRgba(255, 0, 0, 255)) << "composition pixel " << x << ", " << y;
                }
            }
        }
        // At most one of the four corners may be missing.
        EXPECT_GE(litCorners, 3);
    }
}

TEST_F(OutlineItemsTest, TheOutlinesValidRectangleIsRaisedOntoTheHalfPixelGridAndStaysThere)
{
    auto outline = KVRRectangleGL::createWithFrameColorsLineWidth(QRectF(), Color::calibratedRGB(0, 1, 0, 1), 1.0f);
    // An origin off the grid goes up to the next whole number plus a half, and a size up to the
    // next whole number: 10.2 gives 11 + 0.5 = 11.5 and 100.4 gives 101. Negative values also go
    // upwards, so -3.2 gives -3 + 0.5 = -2.5. A size of 0 stays 0, while 0.1 becomes 1.
    const struct
    {
        QRectF given;
        QRectF valid;
    } cases[] = {
        {QRectF(10.2, 20.7, 100.4, 50.5), QRectF(11.5, 21.5, 101, 51)},
        {QRectF(0.3, 0, 9.5, 4), QRectF(1.5, 0.5, 10, 4)},
        {QRectF(-3.2, -7, 0, 0.1), QRectF(-2.5, -6.5, 0, 1)},
        // Already on the grid, give or take float noise: kept.
        {QRectF(1.5, 0.5, 10, 4), QRectF(1.5, 0.5, 10, 4)},
        {QRectF(1.50000005, 0.49999997, 10.0000001, 3.9999999), QRectF(1.5, 0.5, 10, 4)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString::asprintf("%g %g %g %g", c.given.x(), c.given.y(), c.given.width(), c.given.height())
                         .toStdString());
        // Exact on purpose: the input with float noise must come back as clean grid values, or
        // small errors could build up when a result is passed in again.
        expectRect(outline->validRectWithRect(c.given), c.valid, 0.0);
    }

    // setFrame passes the rectangle through twice and the first vertex build
    // once more: the outline does not creep a pixel each time.
    auto harness = makeHarness(QSize(16, 8));
    outline->setFrame(QRectF(2.2, 1.1, 6.6, 3.3));
    expectRect(outline->frame(), QRectF(3.5, 2.5, 7, 4));
    // Drawing is what triggers the first vertex build; the frame has to be the same after it.
    harness->frame({outline}, 0.0);
    expectRect(outline->frame(), QRectF(3.5, 2.5, 7, 4));
    // Feeds the stored frame back in twice. A plain round up plus a half would move x from 3.5 to
    // 4.5 and then to 5.5.
    outline->setFrame(outline->frame());
    outline->setFrame(outline->frame());
    expectRect(outline->frame(), QRectF(3.5, 2.5, 7, 4));
    const QImage picture = harness->frame({outline}, 0.0);
    // The lines at x = 3.5 and 10.5 light columns 3 to 10, which is 8 pixels, and those at y = 2.5
    // and 6.5 light rows 2 to 6, which is 5.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isLit), QRect(3, 2, 8, 5));
}

// ---- selection item ----------------------------------------------------------------------------------

TEST_F(OutlineItemsTest, ASelectionItemStartsWithTheDefaultColoursAndKeepsAFractionalFrame)
{
    auto selection = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(2.25, 1.5, 9.75, 4.5));
    EXPECT_EQ(selection->strokeColor(), KVRCGItem::defaultSelectionStrokeColor());
    EXPECT_EQ(selection->fillColor(), KVRCGItem::defaultSelectionFillColor());
    EXPECT_FALSE(selection->renderTracker());
    EXPECT_FALSE(selection->textureClass());
    EXPECT_EQ((std::array<GLenum, 4>{selection->sFactorRGB(), selection->sFactorAlpha(), selection->dFactorRGB(),
                                     selection->dFactorAlpha()}),
              (std::array<GLenum, 4>{770, 1, 771, 771}));
    // No GL names exist before the first draw; creation alone does not touch GL, and the item
    // reports that it is not ready until then.
    EXPECT_EQ(selection->instancedBuffer(), 0u);
    EXPECT_EQ(selection->instancedVertexArray(), 0u);
    EXPECT_FALSE(selection->isReadyForPlayback());

    auto harness = makeHarness(QSize(16, 8));
    harness->frame({selection}, 0.0);
    // Unlike the outline rectangle, a selection is not moved onto the half-pixel grid, neither by
    // the draw here nor by setFrame below.
    expectRect(selection->frame(), QRectF(2.25, 1.5, 9.75, 4.5));
    EXPECT_NE(selection->instancedBuffer(), 0u);
    EXPECT_NE(selection->instancedVertexArray(), 0u);
    EXPECT_TRUE(selection->isReadyForPlayback()) << "ready once its GL objects exist";
    selection->setFrame(QRectF(0.5, 0.25, 3.125, 2.75));
    expectRect(selection->frame(), QRectF(0.5, 0.25, 3.125, 2.75));
}

TEST_F(OutlineItemsTest, ASelectionWithAnEmptyFrameDrawsNothingTrackersIncluded)
{
    auto harness = makeHarness(QSize(16, 8));
    // The three ways to be empty: a null rectangle, no width, and no height. One zero side is
    // enough to draw nothing, even where the other side is 3 or 6.
    for (const QRectF &frame : {QRectF(), QRectF(4, 2, 0, 3), QRectF(4, 2, 6, 0)}) {
        auto selection = KVRCGItem::createWithFrame<KVRSelectionItem>(frame);
        // Trackers have a fixed size in view pixels and would show up even around an empty frame,
        // so they are switched on here, with opaque white for stroke and fill, to make anything
        // drawn visible.
        selection->setRenderTracker(true);
        selection->setStrokeColor(Color::calibratedRGB(1, 1, 1, 1));
        selection->setFillColor(Color::calibratedRGB(1, 1, 1, 1));
        const QImage picture = harness->frame({selection}, 0.0);
        EXPECT_TRUE(harness->compositionBoundsWhere(picture, isLit).isEmpty());
    }
}

TEST_F(OutlineItemsTest, TheTranslucentFillIsDrawnOverTheOutline)
{
    auto harness = makeHarness(QSize(16, 8));
    // Lines on pixel centres: columns 1 and 13, rows 1 and 6.
    auto selection = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(1.5, 1.5, 12, 5));
    selection->setStrokeColor(Color::calibratedRGB(1, 0, 0, 1));
    selection->setFillColor(Color::calibratedRGB(0, 0, 1, 0.5));
    const QImage picture = harness->frame({selection}, 0.0);

    EXPECT_EQ(harness->compositionBoundsWhere(picture, isLit), QRect(1, 1, 13, 6));
    // Inside: the fill alone, half blue.
    const QRgb inside = harness->at(picture, 7, 3);
    // Half of 255 is 127.5, which may land on 127 or 128, hence the tolerant comparison for blue
    // and the exact one for the empty channels.
    EXPECT_TRUE(qRed(inside) == 0 && qGreen(inside) == 0 && near(qBlue(inside), 128)) << std::hex << inside;
    // On the outline: red where the fill leaves it, red under half blue
    // where the fill covers it, never blue over nothing.
    int pureRed = 0;
    int redUnderBlue = 0;
    for (int x = 1; x <= 13; ++x) {
        for (int y = 1; y <= 6; ++y) {
            // Leaves only the ring of columns 1 and 13 and rows 1 and 6; the inside has been
            // sampled above.
            if (x != 1 && x != 13 && y != 1 && y != 6)
                continue;
            const QRgb pixel = harness->at(picture, x, y);
            const bool corner = (x == 1 || x == 13) && (y == 1 || y == 6);
            // Only a dark corner is excused. A lit corner goes on to the same colour check as the
            // other outline pixels.
            if (corner && !isLit(pixel))
                continue; // where two segments meet, as above
            if (pixel == qRgba(255, 0, 0, 255))
                ++pureRed;
            else if (near(qRed(pixel), 128) && qGreen(pixel) == 0 && near(qBlue(pixel), 128))
                ++redUnderBlue;
            else
                ADD_FAILURE() << "outline pixel " << x << ", " << y << " is " << std::hex << pixel;
        }
    }
    // Both kinds have to occur. The fill's edges run through the centres of the outline pixels,
    // and GL's fill rule gives such centres to the polygon on one side but not on the opposite
    // one. Where the fill covers the line, red drops to 255 * 0.5 and blue rises to the same
    // level.
    EXPECT_GT(redUnderBlue, 0) << "the fill goes over the outline";
    EXPECT_GT(pureRed, 0);
    // The item is left in the fill's settings until the next render.
    EXPECT_EQ(selection->polygonMode(), GLenum(GL_FILL));
    EXPECT_EQ(selection->primitiveType(), GLenum(GL_TRIANGLE_FAN));
    EXPECT_EQ(selection->color(), Color::calibratedRGB(0, 0, 1, 0.5).rgbaColor());

    // With the trackers on, render draws them last, over the outline and
    // the fill (overlapping each other in so small a view).
    const auto whitePixels = [&](const QImage &image) {
        // Counts only fully opaque white, a colour that neither the red outline nor the blue fill
        // can produce, so a hit has to come from a tracker.
        int count = 0;
        for (int row = 0; row < image.height(); ++row) {
            for (int x = 0; x < image.width(); ++x)
                count += image.pixel(x, row) == qRgba(255, 255, 255, 255) ? 1 : 0;
        }
        return count;
    };
    // The baseline: with the trackers off the same item gives no white at all, so the count below
    // is due to them alone.
    EXPECT_EQ(whitePixels(picture), 0);
    selection->setRenderTracker(true);
    const QImage withTrackers = harness->frame({selection}, 0.0);
    // Only a lower bound out of 16 * 8 = 128 pixels, because overlapping and clipped trackers
    // leave no exact number to expect.
    EXPECT_GT(whitePixels(withTrackers), 40);
}

TEST_F(OutlineItemsTest, TrackersKeepNineViewPixelsAtEveryZoomWhiteWithTheirOutlineInTheStrokeColour)
{
    constexpr int kView = 64;
    auto harness = makeHarness(QSize(kView, kView));
    for (const float zoom : {0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        harness->graphicContext().setZoomValue(zoom);
        const QRectF ortho = harness->graphicContext().orthoRect();
        // A frame 40 view pixels wide around the middle of the view: the
        // tracker centres fall on view pixels 12, 32 and 52 at every zoom.
        const double side = 40.0 / zoom;
        // At zoom 2 the side is 20 and the frame runs from 22 to 42. The visible area starts at 32
        // - 16 = 16, so the edges fall on (22 - 16) * 2 = 12 and (42 - 16) * 2 = 52. At zoom 0.5
        // the side is 80, the area starts at -32, and (-8 + 32) * 0.5 gives 12 again.
        auto selection = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(32 - side / 2, 32 - side / 2, side, side));
        selection->setStrokeColor(Color::calibratedRGB(1, 0, 0, 0.6));
        selection->setRenderTracker(true);

        // Calls renderTrackers directly instead of drawing a whole frame, so the picture holds
        // neither outline nor fill and each lit pixel can be put down to a tracker.
        const QImage picture = harness->pass([&](ItemRenderHarness::Pass &pass) {
            pass.prepare(*selection, 0.0);
            selection->renderTrackers(*pass.graphicContext);
        });
        EXPECT_NEAR(ortho.x(), 32 - 32 / zoom, 1e-9);

        // The tracker buffer as the draw left it: the corners, the stroke
        // colour, the centres in order around the anchor; the divisors.
        std::array<float, 32> buffer{};
        std::array<GLint, 3> divisors{};
        // GL calls have to run where the context is in use. The lambda fills local variables by
        // reference and they are read right after, so it must have finished when this call
        // returns.
        harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
            gl->glBindBuffer(GL_ARRAY_BUFFER, selection->instancedBuffer());
            GLint size = 0;
            gl->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
            // 32 floats of 4 bytes: four corners of three floats, one colour of four, and eight
            // centres of two.
            EXPECT_EQ(size, 128);
            gl->glGetBufferSubData(GL_ARRAY_BUFFER, 0, 128, buffer.data());
            gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
            gl->glBindVertexArray(selection->instancedVertexArray());
            for (GLuint attribute = 0; attribute < 3; ++attribute)
                gl->glGetVertexAttribiv(attribute, GL_VERTEX_ATTRIB_ARRAY_DIVISOR, &divisors[attribute]);
            gl->glBindVertexArray(0);
        });
        // In instanced drawing a divisor of 0 advances the corners with each vertex and 1 moves to
        // the next centre with each instance. With 8 the colour would change only after eight
        // instances, so all eight trackers share the single colour in the buffer.
        EXPECT_EQ(divisors, (std::array<GLint, 3>{0, 8, 1}));
        // Half of nine view pixels in item units. Dividing by the zoom cancels the scaling of the
        // view: at zoom 2 it is 2.25 units, which is 4.5 pixels again.
        const float a = 4.5f / zoom;
        const float h = float(side / 2);
        // The centres are offsets from the middle of the frame, with h = 20 / zoom. They start at
        // (-h, -h), go up the left side, along y = h, down the right side and back along y = -h,
        // the same order as the view positions listed further down.
        const std::array<float, 32> expected = {-a, -a, 0, a,  -a, 0, a, a, 0, -a, a, 0, 1, 0, 0, 0.6f,
                                                -h, -h, -h, 0, -h, h, 0, h, h, h,  h, 0, h, -h, 0, -h};
        for (std::size_t index = 0; index < expected.size(); ++index)
            EXPECT_FLOAT_EQ(buffer[index], expected[index]) << "float " << index;

        // Each tracker: 9 view pixels each way (10 with the outline on the
        // far side), white inside, its outline red at 0.6 over the white or
        // over nothing.
        const std::array<QPoint, 8> centres = {QPoint(12, 12), QPoint(12, 32), QPoint(12, 52), QPoint(32, 52),
                                               QPoint(52, 52), QPoint(52, 32), QPoint(52, 12), QPoint(32, 12)};
        int litInWindows = 0;
        for (const QPoint &centre : centres) {
            SCOPED_TRACE(QString::asprintf("tracker at %d, %d", centre.x(), centre.y()).toStdString());
            // The limits start out crossed, so a tracker that drew nothing gives a width of -1 -
            // 64 + 1 = -64 and fails the lower bound.
            int minX = kView, maxX = -1, minY = kView, maxY = -1, white = 0;
            // The window covers 16 pixels each way. Neighbouring centres are 20 apart, so windows
            // never overlap and no lit pixel is counted twice in litInWindows.
            for (int vy = centre.y() - 8; vy < centre.y() + 8; ++vy) {
                for (int vx = centre.x() - 8; vx < centre.x() + 8; ++vx) {
                    // Image rows count from the top, while vy counts upwards, so view row 0 is
                    // image row 63.
                    const QRgb pixel = picture.pixel(vx, kView - 1 - vy);
                    if (!isLit(pixel))
                        continue;
                    ++litInWindows;
                    minX = std::min(minX, vx);
                    maxX = std::max(maxX, vx);
                    minY = std::min(minY, vy);
                    maxY = std::max(maxY, vy);
                    if (pixel == qRgba(255, 255, 255, 255)) {
                        ++white;
                    } else {
                        // Red at 0.6 over white keeps red at 255 and leaves green and blue at 255
                        // * 0.4 = 102. Over nothing, only red at 255 * 0.6 = 153 remains.
                        const bool overWhite =
                            qRed(pixel) == 255 && near(qGreen(pixel), 102) && near(qBlue(pixel), 102);
                        const bool overNothing = near(qRed(pixel), 153) && qGreen(pixel) == 0 && qBlue(pixel) == 0;
                        EXPECT_TRUE(overWhite || overNothing) << vx << ", " << vy << ": " << std::hex << pixel;
                    }
                }
            }
            EXPECT_GE(maxX - minX + 1, 8);
            EXPECT_LE(maxX - minX + 1, 10);
            EXPECT_GE(maxY - minY + 1, 8);
            EXPECT_LE(maxY - minY + 1, 10);
            // At least a 6 by 6 block, less than the full nine pixels each way because the outline
            // covers the rim of the white.
            EXPECT_GE(white, 36) << "a white inside";
        }
        int litInAll = 0;
        for (int row = 0; row < kView; ++row) {
            for (int x = 0; x < kView; ++x)
                litInAll += isLit(picture.pixel(x, row)) ? 1 : 0;
        }
        // The windows were counted first and the whole view now; equal totals mean that no lit
        // pixel lies outside the windows.
        EXPECT_EQ(litInAll, litInWindows) << "nothing drawn away from the eight trackers";
    }
    // The loop left the harness's graphic context at zoom 2, so it is put back to 1.
    harness->graphicContext().setZoomValue(1.0f);
}

TEST_F(OutlineItemsTest, ASelectionReleasedOnTheMainThreadLeavesItsTrackerNamesToTheNextCleanup)
{
    auto harness = makeHarness(QSize(16, 8));
    auto selection = KVRCGItem::createWithFrame<KVRSelectionItem>(QRectF(2, 2, 8, 4));
    harness->frame({selection}, 0.0);
    // The names are copied while the item is alive, since nothing can be asked of it after the
    // reset.
    const GLuint buffer = selection->instancedBuffer();
    const GLuint vertexArray = selection->instancedVertexArray();
    ASSERT_NE(buffer, 0u);
    // Drops the test's reference outside the rendering queue, where the GL names cannot simply be
    // deleted on the spot.
    selection.reset();
    harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
        // Both names must still be known to GL here: releasing the item only hands them over, and
        // cleanup does the deleting. Checking before and after cleanup inside one queued call
        // shows that it was this cleanup that removed them.
        EXPECT_TRUE(gl->glIsBuffer(buffer));
        EXPECT_TRUE(gl->glIsVertexArray(vertexArray));
        s_context->cleanup();
        EXPECT_FALSE(gl->glIsBuffer(buffer));
        EXPECT_FALSE(gl->glIsVertexArray(vertexArray));
    });
}
