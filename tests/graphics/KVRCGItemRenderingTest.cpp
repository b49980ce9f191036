// The per-frame path of a graphic item, driven as the compositor drives it
// (ItemRenderHarness) on a real GL context, with the pixels read back.

#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "TestSupport.h"
#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRDrawingsInFlight.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/render/KVRGLTimeStamp.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "tests/doubles/RecordingCGItemDelegate.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QPainter>

#include <atomic>
#include <future>
#include <thread>

using vantelo::test::fillBlock;
using vantelo::test::ItemRenderHarness;
using namespace std::chrono_literals;

namespace {

// Composition y runs up while picture rows run down, so at a height of 80 the composition line y
// falls in row 79 - y.
constexpr QSize kOutput(100, 80);

// The limits leave room for small rounding differences but not for a faded red: red at 0.7 opacity
// over black is about 178 and does not count.
bool isRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 30 && qBlue(pixel) < 30;
}

// Exact zero is asked for, so even a faint bleed outside an item's frame is noticed. The alpha
// value is not looked at.
bool isBlack(QRgb pixel)
{
    return qRed(pixel) == 0 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// Pixels that are not black outside the composition rectangle.
int litPixelsOutside(const ItemRenderHarness &harness, const QImage &picture, const QRect &rect)
{
    int lit = 0;
    for (int row = 0; row < picture.height(); ++row) {
        for (int x = 0; x < picture.width(); ++x) {
            // Turns a picture row into composition y. With 80 rows, row 0 is y 79 and row 79 is y
            // 0.
            const int y = harness.size().height() - 1 - row;
            // An empty QRect contains no point, so callers pass QRect() to count every lit pixel
            // of the whole picture.
            if (!rect.contains(x, y) && !isBlack(picture.pixel(x, row)))
                ++lit;
        }
    }
    return lit;
}

std::shared_ptr<KVRKeyFrameAnimation> animation(const QString &key, QList<double> times,
                                                QList<KVRAnimationValue> values)
{
    return KVRKeyFrameAnimation::create(key, times, values);
}

// An item that previews at a time of its own choosing.
class PreviewAtItem : public KVRCGItem
{
public:
    explicit PreviewAtItem(ConstructionKey key) : KVRCGItem(key) {}
    // The usual preview time is the begin time plus the in transition's length. Overriding it lets
    // a test put the preview outside the item's time span.
    double previewTime() const override { return m_preview; }
    double m_preview = 0.0;
};

class KVRCGItemRenderingTest : public ::testing::Test
{
protected:
    // One context serves all tests of the suite, so whatever a test leaves pending on it is seen
    // by the next one.
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // The shader manager goes first because its programs live in the context. After the
        // context is gone they could no longer be deleted properly.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the bodies can use the
        // harness without checking it.
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        // The shaders are built on the rendering queue, on this context.
        KVRShaderManager::resetShaderManager();
        harness = std::make_unique<ItemRenderHarness>(s_context, kOutput);
    }
    void TearDown() override
    {
        // The override is static and applies to all items, so it is put back to -1 here. A test
        // that ends early would otherwise pass its setting on to the next.
        KVRCGItem::setOverriddenScissor(-1);
        harness.reset();
    }

    // An item of that colour, drawn and swapped in.
    std::shared_ptr<KVRCGItem> readyItem(const QRectF &frame, const QColor &color = Qt::red)
    {
        auto item = KVRCGItem::createWithFrame(frame);
        item->setDrawingBlock(fillBlock(color));
        item->setShouldUpdateTexture(true);
        bool ready = false;
        // One frame is not enough: the first starts the drawing on a worker, and a later one
        // uploads the finished bitmap and swaps it in. Frames are therefore repeated until the
        // item reports that it is ready.
        harness->frameUntil({item}, 0.0, [&] { return item->isReadyForPlayback(); }, &ready);
        EXPECT_TRUE(ready) << "the drawn texture was never swapped in";
        return item;
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
};
std::shared_ptr<KVROpenGLContext> KVRCGItemRenderingTest::s_context;

} // namespace

// ---- the texture pipeline ---------------------------------------------------------------------

TEST_F(KVRCGItemRenderingTest, ADrawnTextureShowsFromTheSwapAfterItsJobAndASecondRequestWaitsForThatSwap)
{
    auto item = KVRCGItem::createWithFrame(QRectF(20, 10, 40, 30));
    auto delegate = std::make_shared<vantelo::test::RecordingCGItemDelegate>();
    item->setDelegate(delegate);
    // The count is raised on a worker and read on the main thread, so it has to be atomic.
    std::atomic<int> calls{0};
    // The gate holds the drawing open until the test lets it go. The state "job still running" can
    // then be examined without depending on timing.
    std::promise<void> gate;
    // A std::function has to be copyable, which a plain future is not. The shared future can also
    // be waited on again, so the second drawing passes at once after the gate has opened.
    std::shared_future<void> opened = gate.get_future().share();
    item->setDrawingBlock([&calls, opened](QPainter &painter) {
        ++calls;
        opened.wait();
        fillBlock(Qt::red)(painter);
    });
    item->setShouldUpdateTexture(true);

    // The first frame starts the job and draws nothing.
    QImage picture = harness->frame({item}, 0.0);
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect()), 0) << "nothing drawn on the first frame";
    // Waits until the worker is inside the drawing block. Before that, the second request below
    // might arrive before the job had begun.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return calls.load() == 1; }, 10s));

    // A second request while the job runs starts no second job.
    item->setShouldUpdateTexture(true);
    picture = harness->frame({item}, 0.0);
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect()), 0);
    EXPECT_FALSE(item->isReadyForPlayback());

    gate.set_value();
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return item->textureToUpdate()->state() == KVRTextureState::DataReady; }, 10s));
    // The data of the first job is ready and the count is still 1, so the second request was
    // remembered and not turned into a parallel job.
    EXPECT_EQ(calls.load(), 1) << "one job in flight at most";

    // The next prepare uploads and swaps: red inside the frame, nothing outside.
    picture = harness->frame({item}, 0.0);
    EXPECT_TRUE(item->isReadyForPlayback());
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(20, 10, 40, 30));
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect(20, 10, 40, 30)), 0);
    EXPECT_EQ(delegate->recorder.count(QStringLiteral("readyForPlayback")), 1);

    // The request made during the first job is served now that the swap has
    // emptied the texture to update.
    bool served = false;
    // The second job starts in a frame after the swap, so frames have to keep coming until the
    // drawing block has been entered again.
    harness->frameUntil({item}, 0.0, [&] { return calls.load() == 2; }, &served);
    EXPECT_TRUE(served);
    // Waits until the second texture has been swapped in as well. The drawing block holds a
    // reference to a local counter, so no job may still be running when the test returns.
    harness->frameUntil({item}, 0.0, [&] { return item->textureToUpdate()->state() == KVRTextureState::Empty; });
}

TEST_F(KVRCGItemRenderingTest, ADrawingStillUnderWayForAnItemLetGoIsWaitedForUntilItsDataIsReady)
{
    // What the application waits for as it goes: a drawing on a worker
    // whose item has been let go keeps painting, and the wait covers it.
    auto item = KVRCGItem::createWithFrame(QRectF(0, 0, 40, 30));
    std::atomic<int> calls{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    item->setDrawingBlock([&calls, opened](QPainter &painter) {
        ++calls;
        opened.wait();
        fillBlock(Qt::red)(painter);
    });
    item->setShouldUpdateTexture(true);
    harness->frame({item}, 0.0);
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return calls.load() == 1; }, 10s));
    // The test keeps its own reference to the texture, so its state can still be read once the
    // item is gone.
    const std::shared_ptr<KVROpenGLTexture> texture = item->textureToUpdate();
    // The item is let go while the worker is held inside the drawing block, which is the situation
    // the wait has to cover.
    item.reset();

    // A wait of 0 ms asks without blocking. It returns false while a drawing is counted, even
    // though the item that asked for it no longer exists.
    EXPECT_FALSE(KVRDrawingsInFlight::waitForAll(0ms)) << "the drawing is counted while it paints";
    // The gate has to open before the long wait. The worker is blocked on it, and the wait would
    // otherwise run its full 30 s and fail.
    gate.set_value();
    ASSERT_TRUE(KVRDrawingsInFlight::waitForAll(30s));
    EXPECT_EQ(texture->state(), KVRTextureState::DataReady) << "the wait ended before the drawing did";
}

TEST_F(KVRCGItemRenderingTest, TheFirstRowsOfTheBitmapShowAtTheTopOfThePictureTheOutputSends)
{
    auto item = KVRCGItem::createWithFrame(QRectF(20, 10, 40, 40));
    item->setDrawingBlock([](QPainter &painter) {
        const int width = painter.device()->width();
        // The painter's y runs down, so this fills the first rows of the bitmap. The other half is
        // left unpainted and shows as black.
        painter.fillRect(QRect(0, 0, width, painter.device()->height() / 2), Qt::red);
    });
    item->setShouldUpdateTexture(true);
    bool ready = false;
    const QImage picture = harness->frameUntil({item}, 0.0, [&] { return item->isReadyForPlayback(); }, &ready);
    ASSERT_TRUE(ready);
    // Composition y runs up: the item's upper half is y 30 to 50, which is
    // read back in the rows above the lower half's.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(20, 30, 40, 20));
    // With 80 rows, composition y 45 lies in row 34 and y 15 in row 64, so the point in the upper
    // half comes first in the picture.
    const QPoint top = harness->pixelOf(40, 45);
    const QPoint bottom = harness->pixelOf(40, 15);
    EXPECT_LT(top.y(), bottom.y());
    EXPECT_TRUE(isRed(picture.pixel(top)));
    EXPECT_TRUE(isBlack(picture.pixel(bottom)));
}

TEST_F(KVRCGItemRenderingTest, AFailedUploadKeepsItsDataAndIsTriedAgainEachFrameWithItsError)
{
    // A bitmap wider than GL takes: the upload fails on every frame.
    KVROpenGLTexture::setTextureMaxWidthHeight(1 << 20);
    GLint largest = 0;
    // The limit differs between machines and can be asked for only where the context is current,
    // so the query runs on the rendering queue.
    harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) { gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest); });
    // With a limit of 16384 this makes an item 16448 wide. A height of 1 keeps the bitmap small.
    // The class's own limit was raised to 1048576 above, so that it is GL that refuses the size.
    auto item = KVRCGItem::createWithFrame(QRectF(0, 0, largest + 64, 1));
    item->setDrawingBlock(fillBlock(Qt::red));
    item->setShouldUpdateTexture(true);
    harness->frame({item}, 0.0);
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return item->textureToUpdate()->state() == KVRTextureState::DataReady; }, 10s));
    // The capture starts once the data is ready, so each of the two frames that follow is one
    // attempt to upload it.
    vantelo::test::StderrCapture console;
    harness->frame({item}, 0.0);
    harness->frame({item}, 0.0);
    const QStringList lines = console.lines();
    // The limit is static, so it is put back before the checks and does not reach later tests.
    KVROpenGLTexture::setTextureMaxWidthHeight(KVROpenGLTexture::kDefaultTextureMaxWidthHeight);
    // Two frames give two lines, one for each attempt. The failure is neither reported just once
    // nor given up on.
    EXPECT_EQ(lines.count(QStringLiteral("error: Unable To Create and Texture from Data")), 2) << lines.join('\n').toStdString();
    EXPECT_EQ(item->textureToUpdate()->state(), KVRTextureState::DataReady) << "the data waits for the next try";
    EXPECT_FALSE(item->isReadyForPlayback());
}

// ---- time and animations ------------------------------------------------------------------------

TEST_F(KVRCGItemRenderingTest, ANegativeTimeBelowTheToleranceStandsForThePreviewTime)
{
    struct Case
    {
        const char *name;
        double beginTime;
        double time;
        double readyForTime; // stored
        float opacity;       // 0 -> 1 over 4 s of local time
    };
    // previewTime = beginTime + the in transition's 2 s.
    const Case cases[] = {
        {"-5 evaluates at the preview time", 1.0, -5.0, 3.0, 0.5f},
        {"-0.0005 is used as given", 0.0, -0.0005, -0.0005, 0.0f},
        {"a time inside the span", 1.0, 2.0, 2.0, 0.25f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto item = KVRCGItem::createWithFrame(QRectF(10, 10, 20, 20));
        item->setBeginTime(c.beginTime);
        item->inAnimation()->setDuration(2.0);
        item->setAnimations({{QStringLiteral("opacity"),
                              animation(QStringLiteral("opacity"), {0.0, 4.0}, {KVRAnimationValue(0.0), 1.0})}});
        // Preparing alone is enough here, since the stored time and the animated values are
        // settled before anything is drawn.
        harness->pass([&](ItemRenderHarness::Pass &pass) { pass.prepare(*item, c.time); });
        // In the first case -5 stands for the preview time 1 + 2 = 3. That is 2 s into the item,
        // so the opacity is 2 / 4 = 0.5. In the last case, time 2 is 1 s in and gives 0.25.
        EXPECT_DOUBLE_EQ(item->readyForTime(), c.readyForTime);
        // The slightly negative time lies before the first key, and the opacity holds that key's
        // value of 0.
        EXPECT_FLOAT_EQ(item->opacity(), c.opacity);
    }
}

TEST_F(KVRCGItemRenderingTest, AnItemIsDrawnInsideItsTimeSpanOrAtItsPreviewTime)
{
    // Span 1 s to 3 s; the preview time set apart at 5 s.
    auto item = KVRCGItem::create<PreviewAtItem>();
    item->setDrawingBlock(fillBlock(Qt::red));
    item->setFrame(QRectF(10, 10, 20, 20));
    item->setStayForever(false);
    item->setBeginTime(1.0);
    // With no transitions set, the span is begin plus hold: 1 + 2 = 3 s. Staying forever has to be
    // off, or there would be no end to test.
    item->setHoldDuration(2.0);
    item->m_preview = 0.0;
    item->setShouldUpdateTexture(true);
    harness->frameUntil({item}, 1.0, [&] { return item->isReadyForPlayback(); });
    // The preview time is moved once the texture is in place. From here on 5 s is drawn as an
    // exception, although the span ended at 3 s.
    item->m_preview = 5.0;

    // Both ends of the span belong to it. Around the preview time the tolerance is 0.001: 4.9995
    // and 5.0009 are close enough, while 4.9985 is 0.0015 away and 5.0011 is 0.0011 away.
    const struct
    {
        double time;
        bool drawn;
    } cases[] = {{0.99, false}, {1.0, true}, {3.0, true}, {3.01, false}, {4.9985, false}, {4.9995, true},
                 {5.0, true},   {5.0009, true}, {5.0011, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        // The answer is asked for directly and then checked against the pixels, so the decision
        // and the drawing cannot drift apart.
        EXPECT_EQ(item->shouldRenderAtTime(c.time), c.drawn);
        const QImage picture = harness->frame({item}, c.time);
        EXPECT_EQ(isRed(harness->at(picture, 20, 20)), c.drawn);
    }
}

TEST_F(KVRCGItemRenderingTest, OpacityComesFromItsAnimationOrIsOneAndTheTranslationReturnsToTheAnchorEachFrame)
{
    auto item = readyItem(QRectF(20, 20, 40, 40));
    item->setAnimations({{QStringLiteral("opacity"),
                          animation(QStringLiteral("opacity"), {0.0, 4.0}, {KVRAnimationValue(0.0), 1.0})}});
    // At 1 s the opacity is 1 / 4, and 0.25 * 255 is about 64. A difference of 2 is allowed for
    // rounding.
    QImage picture = harness->frame({item}, 1.0);
    // Premultiplied red at 0.25 over black.
    EXPECT_NEAR(qRed(harness->at(picture, 40, 40)), 64, 2);
    EXPECT_EQ(qGreen(harness->at(picture, 40, 40)), 0);

    item->setAnimations({});
    // Two rounds show that the reset happens in every frame and not just in the one after the
    // animations were removed.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // Values set by hand do not last: preparing a frame puts the opacity back to 1 when no
        // animation drives it, and the translation back to the anchor. A lasting change has to go
        // through an animation or the frame.
        item->setOpacity(0.3f);
        item->setTranslationX(500.0f);
        item->setTranslationY(-7.0f);
        picture = harness->frame({item}, 1.0);
        EXPECT_FLOAT_EQ(item->opacity(), 1.0f);
        // The anchor is the centre of the frame: 20 + 40 / 2 = 40, the same in x and y.
        EXPECT_FLOAT_EQ(item->translationX(), 40.0f);
        EXPECT_FLOAT_EQ(item->translationY(), 40.0f);
        EXPECT_EQ(qRed(harness->at(picture, 40, 40)), 255);
    }
}

TEST_F(KVRCGItemRenderingTest, ARotatedItemTurnsAboutItsAnchorAndASubItemFollowsItsParent)
{
    auto item = readyItem(QRectF(30, 30, 40, 20)); // anchor (50, 40)
    item->setRotationZ(90.0f);
    QImage picture = harness->frame({item}, 0.0);
    // The 40 by 20 frame turns about (50, 40) and becomes 20 by 40, so it covers x 40 to 60 and y
    // 20 to 60.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(40, 20, 20, 40));

    // The child's frame is in its parent's space: centred on the parent's
    // anchor, which a position animation moves.
    auto parent = KVRCGItem::createWithFrame(QRectF(20, 30, 20, 20)); // anchor (30, 40)
    // The parent is hidden so that it adds no pixels of its own. It still has to be prepared,
    // because its position for the time is what places the child.
    parent->setIsHidden(true);
    parent->setAnimations({{QStringLiteral("position"),
                            animation(QStringLiteral("position"), {0.0, 1.0},
                                      {KVRPosition(30, 40, 0), KVRPosition(70, 40, 0)})}});
    // The frame is centred on the origin, which in the child's space is the parent's anchor.
    auto child = KVRCGItem::createWithFrame(QRectF(-5, -5, 10, 10));
    child->setSuperItem(parent);
    child->setDrawingBlock(fillBlock(Qt::red));
    child->setShouldUpdateTexture(true);
    harness->frameUntil({parent, child}, 0.0, [&] { return child->isReadyForPlayback(); });
    picture = harness->frame({parent, child}, 0.0);
    // The parent's anchor is at (30, 40), so the child starts at 30 - 5 = 25 and 40 - 5 = 35.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(25, 35, 10, 10));
    picture = harness->frame({parent, child}, 1.0);
    // At 1 s the animation has moved the parent's anchor to x 70, and the child follows to 70 - 5
    // = 65.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(65, 35, 10, 10));
}

// ---- GL state around the draw ---------------------------------------------------------------------

namespace {

// The bindings start at -1, which GL does not use for them, so a query that failed to write would
// stand out.
struct GLStateSnapshot
{
    std::array<GLint, 4> scissor{};
    GLint vertexArray = -1;
    GLint program = -1;
    GLint texture = -1;
    // The defaulted comparison covers every field, so one added here later is compared without
    // further changes.
    bool operator==(const GLStateSnapshot &) const = default;
};

// Reads the state of the context current on the calling thread, so it belongs inside a pass on the
// rendering queue. The texture binding is that of the active texture unit.
GLStateSnapshot snapshot(QOpenGLFunctions_3_3_Core *gl)
{
    GLStateSnapshot state;
    gl->glGetIntegerv(GL_SCISSOR_BOX, state.scissor.data());
    gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &state.vertexArray);
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &state.program);
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &state.texture);
    return state;
}

} // namespace

TEST_F(KVRCGItemRenderingTest, AHiddenItemLeavesGLStateAsItWasAndANamelessTextureIsNotDrawnButTornDown)
{
    auto hidden = readyItem(QRectF(20, 20, 40, 40));
    hidden->setNaturalScissorBox(QRectF(25, 25, 10, 10));
    // Hiding comes after the texture is in place, so the flag is the one reason the item is not
    // drawn.
    hidden->setIsHidden(true);
    // Never drawn: its texture has no GL name.
    auto nameless = KVRCGItem::createWithFrame(QRectF(20, 20, 40, 40));
    nameless->setNaturalScissorBox(QRectF(25, 25, 10, 10));

    GLStateSnapshot before, afterHidden, afterNameless;
    GLuint vertexArray = 0;
    const QImage picture = harness->pass([&](ItemRenderHarness::Pass &pass) {
        pass.prepare(*hidden, 0.0);
        pass.prepare(*nameless, 0.0);
        pass.gl->glGenVertexArrays(1, &vertexArray);
        // The vertex array, the program and the odd scissor of 1, 2, 3, 4 differ from what a
        // render would leave behind. Any change an item makes then shows up in the comparison.
        pass.gl->glBindVertexArray(vertexArray);
        pass.gl->glUseProgram(KVRShaderManager::sharedShaderManager()->program(KVRShaderColor));
        pass.gl->glScissor(1, 2, 3, 4);
        before = snapshot(pass.gl);
        pass.render(*hidden);
        afterHidden = snapshot(pass.gl);
        pass.render(*nameless);
        afterNameless = snapshot(pass.gl);
        // The array is unbound and deleted in this same pass, because its name belongs to this
        // context.
        pass.gl->glBindVertexArray(0);
        pass.gl->glDeleteVertexArrays(1, &vertexArray);
    });
    EXPECT_TRUE(afterHidden == before) << "a hidden item sets nothing up";
    EXPECT_FALSE(nameless->shouldRender());
    // After an item that is not hidden, the scissor covers the whole 100 by 80 view and does not
    // go back to 1, 2, 3, 4. The vertex array and texture end up unbound, so a caller cannot count
    // on its own bindings surviving a render.
    EXPECT_EQ(afterNameless.scissor, (std::array<GLint, 4>{0, 0, kOutput.width(), kOutput.height()}))
        << "the view's scissor back";
    EXPECT_EQ(afterNameless.vertexArray, 0);
    EXPECT_EQ(afterNameless.texture, 0);
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect()), 0);
}

TEST_F(KVRCGItemRenderingTest, TheOverriddenScissorDecidesWhetherAnItemClipsToItsBox)
{
    const QRectF box(40, 30, 20, 20);
    // With -1 the item's own box decides, and 0 turns clipping off even when there is a box. With
    // 1 a box clips, but an item without one is still drawn in full.
    const struct
    {
        int overridden;
        bool withBox;
        bool clipped;
    } cases[] = {{-1, true, true}, {-1, false, false}, {0, true, false},
                 {0, false, false}, {1, true, true},   {1, false, false}};
    auto item = readyItem(QRectF(20, 10, 60, 60));
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "overridden " << c.overridden << (c.withBox ? " with" : " without")
                                        << " a box");
        KVRCGItem::setOverriddenScissor(c.overridden);
        item->setNaturalScissorBox(c.withBox ? box : KVRCGItem::kNoBox);
        const QImage picture = harness->frame({item}, 0.0);
        EXPECT_TRUE(isRed(harness->at(picture, 50, 40))) << "inside the box";
        // The point (25, 15) is inside the item's frame but outside the box, so it is red exactly
        // when nothing is clipped.
        EXPECT_EQ(isRed(harness->at(picture, 25, 15)), !c.clipped) << "outside the box";
        EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed),
                  c.clipped ? QRect(40, 30, 20, 20) : QRect(20, 10, 60, 60));
    }
}

// ---- buffer rewrites and the selection frame ----------------------------------------------------------

TEST_F(KVRCGItemRenderingTest, AColourAndAMoveReachTheBufferAtTheNextRender)
{
    auto item = readyItem(QRectF(20, 20, 20, 20));
    auto readColour = [&] {
        std::array<float, 4> colour{};
        harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
            gl->glBindBuffer(GL_ARRAY_BUFFER, item->vertexBufferObject());
            // Reads the colour of the fourth vertex: three whole vertices are skipped, then the
            // offset of the colour within one. Checking the last corner of the first four shows
            // that the rewrite did not stop at the first.
            gl->glGetBufferSubData(GL_ARRAY_BUFFER, 3 * sizeof(GLVertex3D) + offsetof(GLVertex3D, color),
                                   sizeof(colour), colour.data());
            gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
        });
        return colour;
    };
    EXPECT_EQ(readColour(), (std::array<float, 4>{1, 1, 1, 1}));
    // The setters run on the main thread, where the buffer must not be touched, so they record
    // that a rewrite is due and the next render carries it out.
    item->setColor(Color::calibratedRGB(0.0, 0.5, 1.0, 1.0));
    item->setFrame(QRectF(50, 40, 20, 20));
    EXPECT_EQ(readColour(), (std::array<float, 4>{1, 1, 1, 1})) << "not before the rendering thread draws";
    const QImage picture = harness->frame({item}, 0.0);
    EXPECT_EQ(readColour(), (std::array<float, 4>{0.0f, 0.5f, 1.0f, 1.0f}));
    // The selection vertices wait for the selection frame's own draw.
    KVRCGItem::PendingUpdates left;
    // The whole set of flags is compared, so this also shows that the colour and position updates
    // were cleared by the render.
    left.selectionPositions = true;
    EXPECT_EQ(item->pendingUpdates(), left);
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(50, 40, 20, 20));
}

TEST_F(KVRCGItemRenderingTest, TheSelectionShowsItsOutlineAndTheTextureOnlyOnceTheSelectionHasMoved)
{
    auto item = readyItem(QRectF(20, 20, 30, 30));
    auto isSelectionBlue = [](QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 60; };
    // The pass prepares the item but does not render it, so whatever is in the picture comes from
    // the selection.
    auto selection = [&] {
        return harness->pass([&](ItemRenderHarness::Pass &pass) {
            pass.prepare(*item, 0.0);
            item->renderSelection(*pass.graphicContext);
        });
    };
    QImage picture = selection();
    const QRect outline = harness->compositionBoundsWhere(picture, isSelectionBlue);
    // Drivers place lines slightly differently, so the outline may reach one pixel beyond the 30
    // by 30 frame on every side and has to be at least 29 in both directions.
    EXPECT_TRUE(QRect(19, 19, 32, 32).contains(outline) && outline.width() >= 29 && outline.height() >= 29)
        << outline.x() << "," << outline.y() << " " << outline.width() << "x" << outline.height();
    EXPECT_TRUE(isBlack(harness->at(picture, 35, 35))) << "the outline only";
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect());

    // This moves the selection and leaves the item's frame alone. The texture is then shown at the
    // new place at 0.7 opacity, where 0.7 * 255 is about 178.
    item->setSelectionRect(QRectF(60, 20, 30, 30));
    picture = selection();
    // The texture again, at 0.7, over the moved rectangle.
    EXPECT_NEAR(qRed(harness->at(picture, 75, 35)), 178, 2);
    EXPECT_TRUE(isBlack(harness->at(picture, 35, 35)));

    // An item made without selection vertices draws no frame at all.
    auto unselectable = KVRCGItem::createWithFrame(QRectF(20, 20, 30, 30));
    // The flag is cleared before the item is first prepared, so no selection vertices are made for
    // it.
    unselectable->setIsSelectable(false);
    picture = harness->pass([&](ItemRenderHarness::Pass &pass) {
        pass.prepare(*unselectable, 0.0);
        unselectable->renderSelection(*pass.graphicContext);
    });
    EXPECT_EQ(litPixelsOutside(*harness, picture, QRect()), 0);
}

// ---- release, filters, GPU timers -------------------------------------------------------------------

TEST_F(KVRCGItemRenderingTest, AnItemReleasedOnTheMainThreadLeavesItsGLNamesToTheNextCleanup)
{
    // cleanTexture hands the textures over the same way.
    auto cleaned = readyItem(QRectF(20, 20, 20, 20));
    const GLuint first = cleaned->texture()->ID();
    cleaned->cleanTexture();
    EXPECT_EQ(s_context->pendingTextureCount(), 1u);
    // The name stays valid after it has been handed over, since GL objects can be deleted only
    // where the context is current.
    EXPECT_EQ(cleaned->texture()->ID(), first) << "nothing deleted before the rendering thread's cleanup";
    // A frame without items still ends with the cleanup, which deletes what is pending.
    harness->frame({}, 0.0);
    EXPECT_EQ(cleaned->texture()->ID(), 0u);
    EXPECT_EQ(cleaned->texture()->state(), KVRTextureState::Empty);
    cleaned.reset();
    // Letting the first item go also hands over its buffer and vertex array. This frame clears
    // them, so the counts of 1 below belong to the second item alone.
    harness->frame({}, 0.0);

    auto item = readyItem(QRectF(20, 20, 20, 20));
    // The names are copied out because the item will be gone when they are looked up.
    const GLuint texture = item->texture()->ID();
    const GLuint buffer = item->vertexBufferObject();
    const GLuint vertexArray = item->vertexArrayObject();
    ASSERT_NE(texture, 0u);
    item.reset();
    EXPECT_EQ(s_context->pendingTextureCount(), 1u) << "the drawn texture; the other has no name";
    EXPECT_EQ(s_context->pendingBufferCount(), 1u);
    EXPECT_EQ(s_context->pendingVertexArrayCount(), 1u);
    // Both results start at the value that fails the checks, so a block that did not run would not
    // pass unnoticed.
    bool aliveBefore = false;
    bool aliveAfter = true;
    harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
        aliveBefore = gl->glIsTexture(texture) && gl->glIsBuffer(buffer) && gl->glIsVertexArray(vertexArray);
        s_context->cleanup();
        // Before the cleanup all three names have to be alive, hence the && above. Afterwards a
        // single survivor is enough to fail, hence the ||.
        aliveAfter = gl->glIsTexture(texture) || gl->glIsBuffer(buffer) || gl->glIsVertexArray(vertexArray);
    });
    EXPECT_TRUE(aliveBefore) << "nothing deleted off the rendering thread";
    EXPECT_FALSE(aliveAfter);
    EXPECT_EQ(s_context->pendingTextureCount(), 0u);
}

TEST_F(KVRCGItemRenderingTest, FiltersReachTheUploadedTextureAndTimersAreKeptUntilRead)
{
    auto item = readyItem(QRectF(20, 20, 20, 20));
    item->setOpenGLContext(s_context);
    // One filter is set on the rendering queue and the other from the main thread, so both ways to
    // reach the texture are covered.
    harness->queue()->sync([&] { item->setMinFilter(GL_NEAREST); });
    item->setMagFilter(GL_NEAREST); // from the main thread
    EXPECT_EQ(item->minFilter(), GL_NEAREST);
    GLint minFilter = 0, magFilter = 0;
    // This block is queued after both changes, so it reads the parameters as GL has them and not
    // the values the item remembers.
    harness->onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
        gl->glBindTexture(GL_TEXTURE_2D, item->texture()->ID());
        gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
    });
    EXPECT_EQ(minFilter, GL_NEAREST);
    EXPECT_EQ(magFilter, GL_NEAREST);

    // Both start at values that would fail the checks below, in case the pass stops early.
    uint64_t first = 0, second = 1;
    bool previewHasNone = false;
    harness->pass([&](ItemRenderHarness::Pass &pass) {
        // Screen previews are not timed, so callers have to expect null here and not use the
        // result unchecked.
        pass.graphicContext->setIsScreenPreview(true);
        previewHasNone = item->GLTimeStampWithGraphicContext(*pass.graphicContext) == nullptr;
        pass.graphicContext->setIsScreenPreview(false);
        KVRGLTimeStamp *stamp = item->GLTimeStampWithGraphicContext(*pass.graphicContext);
        // Inside the lambda a failed ASSERT leaves just the lambda, and the checks after the pass
        // still run.
        ASSERT_NE(stamp, nullptr);
        EXPECT_EQ(stamp->description(), item->displayName());
        pass.render(*item);
        // The stamp is closed after the render and before the reading, so the time read covers the
        // item's draw.
        stamp->markOut();
        first = item->elapsed();
        second = item->elapsed();
    });
    EXPECT_TRUE(previewHasNone);
    EXPECT_GT(first, 0u);
    EXPECT_EQ(second, 0u) << "the list is emptied by reading it";
}

// ---- threads ------------------------------------------------------------------------------------------------

// Frames prepared and drawn on the rendering queue while the main thread
// moves the item, recolours it and sets its opacity, and asks for new
// textures. Under ThreadSanitizer this shows the per-frame path and the
// drawing jobs race with none of the main thread's edits; in any build the
// last edit is what the next frame shows.
TEST_F(KVRCGItemRenderingTest, AFrameLoopOnTheRenderingQueueWhileTheMainThreadEditsFrameColourAndOpacity)
{
    auto item = readyItem(QRectF(10, 10, 20, 20));
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    // Each block draws one frame and queues the next until the edits end.
    std::function<void()> frameBlock;
    // The block captures itself by reference to queue its next run, so the variable has to outlive
    // every queued run.
    frameBlock = [&] {
        {
            // The context is held for the whole frame and let go at the closing brace, before the
            // next frame is queued.
            std::lock_guard hold(*s_context);
            item->setOpenGLContext(s_context);
            item->prepareForTime(0.0);
            item->render(harness->graphicContext());
            s_context->cleanup();
        }
        ++frames;
        // The flag is read after each frame. Once it is set the block queues nothing more, which
        // is what ends the loop.
        if (!done.load())
            harness->queue()->async(frameBlock);
    };
    harness->queue()->async(frameBlock);

    for (int edit = 0; edit < 300; ++edit) {
        // x runs from 10 to 49 and the item is 20 wide, so it stays inside the 100 pixels of the
        // output.
        item->setFrame(QRectF(10 + edit % 40, 10, 20, 20));
        // Red and green take turns, and the last edit, 299, is odd and sets red. The final check
        // for red pixels depends on that.
        item->setColor(edit % 2 ? Color::calibratedRGB(1, 0, 0, 1) : Color::calibratedRGB(0, 1, 0, 1));
        item->setOpacity(float(edit % 10) / 10.0f);
        // New textures are asked for at edits 0, 50 and so on up to 250, six times in all, so
        // drawing jobs overlap with the edits and the frames.
        if (edit % 50 == 0)
            item->setShouldUpdateTexture(true);
        (void)item->frame();
        (void)item->texture();
        std::this_thread::yield();
    }
    done.store(true);
    harness->queue()->sync([] {});
    EXPECT_GT(frames.load(), 0);

    item->setFrame(QRectF(60, 30, 20, 20));
    // A texture asked for during the loop may still be on its way, so frames go on until it has
    // been swapped in and nothing is pending.
    harness->frameUntil({item}, 0.0, [&] { return item->textureToUpdate()->state() == KVRTextureState::Empty; });
    const QImage picture = harness->frame({item}, 0.0);
    // The last opacity set was 0.9, but with no opacity animation preparing the frame puts it back
    // to 1, so the item shows in full red at its last position.
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isRed), QRect(60, 30, 20, 20));
}
