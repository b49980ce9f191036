// The text item through the per-frame path on a real GL context: its
// sub-items' textures drawn on the global queue, uploaded, switched in
// whole, and composed as the compositor does it.

#include "FramesDrawnWait.h"
#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGTextItem.h"
#include "KVRIOLib/graphics/KVRCGTextItemUtil.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vantelo::test;

namespace {

// Neither white nor black by the two tests below, since 90 is far under 240 and far over 15; fill,
// outline and background can be told apart by colour alone.
const QColor kBackground(40, 40, 90);

// The wide gap between the two limits leaves blended edge pixels in neither class, so bounds built
// with these tests cover solid fill and solid outline.
bool isWhite(QRgb p) { return qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240; }
bool isBlack(QRgb p) { return qRed(p) < 15 && qGreen(p) < 15 && qBlue(p) < 15; }

class KVRCGTextItemRenderingTest : public ::testing::Test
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
        ASSERT_TRUE(registerDejaVuFonts());
        KVRShaderManager::resetShaderManager();
        // Defaults set through KVRCGItem outlast a single item, so they are cleared before the
        // test's own font and size go in, and again in TearDown.
        KVRCGItem::resetItemsDefaults();
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans Bold"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(240, 200));
        background = KVRCGItem::createWithFrame(QRectF(0, 0, 240, 200));
        background->setDrawingBlock(fillBlock(kBackground));
        background->setShouldUpdateTexture(true);
        bool ready = false;
        // The background needs its texture before the first comparison, otherwise early pictures
        // would lack it and differ from later ones for reasons unrelated to the text.
        harness->frameUntil({background}, 0.0, [&] { return background->isReadyForPlayback(); }, &ready);
        ASSERT_TRUE(ready);
    }
    void TearDown() override
    {
        harness.reset();
        KVRCGItem::resetItemsDefaults();
    }

    // True once the pending layout has become the current one. An item with an empty text has no
    // sub-items in either list, so this never turns true for it and shown() cannot be used on it.
    static bool switched(const KVRCGTextItem &item)
    {
        return item.tempSubItems().isEmpty() && !item.subItems().isEmpty();
    }
    QImage shown(const std::shared_ptr<KVRCGTextItem> &item, double time = 0.0)
    {
        // Draws until the pending layout has been switched in, then returns one further frame at
        // the same time, so the result shows the new layout in full. If the switch never comes,
        // the failure is recorded and a picture is still returned.
        bool done = false;
        const QImage picture = harness->frameUntil({background, item}, time, [&] { return switched(*item); }, &done);
        EXPECT_TRUE(done) << "the new layout was never switched in";
        return harness->frame({background, item}, time);
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
    std::shared_ptr<KVRCGItem> background;
    ScopedLocale m_locale{"en_US.UTF-8"};
};
std::shared_ptr<KVROpenGLContext> KVRCGTextItemRenderingTest::s_context;

} // namespace

TEST_F(KVRCGTextItemRenderingTest, AStrokedTwoLineTextShowsWhiteGlyphsWithBlackEdgesInsideItsScissorBox)
{
    // The first line is far wider than the frame; the second is short.
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(20, 20, 100, 160));
    item->setFillColor(Color::calibratedRGB(1, 1, 1, 1));
    item->setStrokeColor(Color::calibratedRGB(0, 0, 0, 1));
    item->setStrokeWidth(3);
    item->setText(QStringLiteral("WWWWWW\nI"));
    const QImage picture = shown(item);

    const QRect white = harness->compositionBoundsWhere(picture, isWhite);
    const QRect black = harness->compositionBoundsWhere(picture, isBlack);
    ASSERT_FALSE(white.isEmpty());
    ASSERT_FALSE(black.isEmpty());
    EXPECT_TRUE(black.contains(white)) << "the outline surrounds the fill";
    // Nothing outside the scissor box: x from the frame, y from the text.
    const QRectF box = item->naturalScissorBox();
    // The frame starts at x 20 and is 100 wide, so the pixels open to the text are 20 to 119.
    // QRect::right() gives the last pixel inside, hence 119 and not 120 in the checks below.
    EXPECT_EQ(box.x(), 20.0);
    EXPECT_EQ(box.width(), 100.0);
    const QRect changed =
        harness->compositionBoundsWhere(picture, [](QRgb p) { return QColor(p) != kBackground; });
    EXPECT_GE(changed.left(), 20);
    EXPECT_LE(changed.right(), 119) << "the wide line is clipped at the frame's right edge";
    EXPECT_GE(changed.top(), int(box.y()));
    EXPECT_EQ(changed.right(), 119) << "and reaches it";

    // The top line (wide) is above the second (a narrow I) in the picture.
    const QRect upper = harness->compositionBoundsWhere(
        picture.copy(0, 0, 240, harness->pixelOf(0, white.center().y()).y()), isWhite);
    // White's vertical centre is turned into an image row by pixelOf, and the picture is cut
    // there. This copy reaches below the image; QImage fills that part with zero pixels, which are
    // not white and cannot widen the bounds.
    const QRect lower = harness->compositionBoundsWhere(
        picture.copy(0, harness->pixelOf(0, white.center().y()).y(), 240, 200), isWhite);
    EXPECT_GT(upper.width(), 2 * lower.width());
}

TEST_F(KVRCGTextItemRenderingTest, EveryFrameShowsTheWholeOldTextOrTheWholeNewOneAndSwitchesOnce)
{
    const QString oldText = QStringLiteral("old\ntext");
    const QString newText = QStringLiteral("New words, several\ncomponents per line");
    // Renders a text on a fresh item that has had no other text. Frames of the edited item are
    // later compared with these pictures pixel for pixel.
    const auto reference = [&](const QString &text) {
        auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
        item->setText(text);
        return shown(item);
    };
    const QImage oldPicture = reference(oldText);
    const QImage newPicture = reference(newText);
    ASSERT_NE(oldPicture, newPicture);

    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
    item->setText(oldText);
    ASSERT_EQ(shown(item), oldPicture);
    // With a single sub-item a half-finished switch could not occur, and the test would have
    // nothing to catch.
    ASSERT_GT(item->subItems().size(), 1);

    item->setText(QStringLiteral("an intermediate text that is discarded"));
    item->setText(newText);
    // Two edits were made without a frame between them. Should the intermediate text ever reach
    // the screen, it would match neither reference and fail as a mix.
    ASSERT_FALSE(item->tempSubItems().isEmpty()) << "the new layout waits for its textures";
    int switches = 0;
    bool showingNew = false;
    // The loop ends when the new picture is on screen and nothing is pending. The limit of 2000
    // frames turns a switch that never comes into a failure instead of a hang.
    for (int frame = 0; frame < 2000 && !(showingNew && switched(*item)); ++frame) {
        const QImage picture = harness->frame({background, item}, 0.0);
        const bool isOld = picture == oldPicture;
        const bool isNew = picture == newPicture;
        ASSERT_TRUE(isOld || isNew) << "frame " << frame << " shows a mix";
        if (isNew && !showingNew)
            ++switches;
        ASSERT_FALSE(isOld && showingNew) << "back to the old text at frame " << frame;
        showingNew = isNew;
    }
    EXPECT_TRUE(showingNew);
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(item->isReadyForPlayback());
}

TEST_F(KVRCGTextItemRenderingTest, TheItemsFadeInAppliesToEverySubItem)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
    item->inAnimation()->setType(KVRAnimationTypeFade);
    item->inAnimation()->setDuration(1.0);
    item->setFontSize(28);
    item->setVAlign(KVRCGTextItemUtil::kMiddle);
    item->setText(QStringLiteral("Fade it in\nby parts"));
    // Called after the animation's type and duration are set. The one-second fade is then sampled
    // at 0, at 0.5 and at 2.0, where it is long over.
    item->updateKeyFrameAnimations();
    const QImage full = shown(item, 2.0);
    const QImage half = harness->frame({background, item}, 0.5);
    const QImage none = harness->frame({background, item}, 0.0);
    const QRect whiteFull = harness->compositionBoundsWhere(full, isWhite);
    ASSERT_FALSE(whiteFull.isEmpty());
    EXPECT_TRUE(harness->compositionBoundsWhere(half, isWhite).isEmpty()) << "nothing at full strength mid-fade";
    EXPECT_EQ(none, harness->frame({background}, 0.0)) << "nothing at the start of the fade";
    // Every glyph pixel of the full picture is between background and white
    // halfway: each sub-item fades, not only some.
    ASSERT_GE(item->subItems().size(), 2);
    // The loop goes through the sub-items one by one, because a check on the whole picture would
    // pass with just one of them fading. Their frames are relative to the item's anchor point,
    // hence the translation before pixels are looked up.
    for (const auto &subItem : item->subItems()) {
        const QRectF f = subItem->frame().translated(item->anchorPoint());
        ASSERT_TRUE(QRectF(0, 0, 240, 200).contains(f)) << subItem->debugDescription().toStdString();
        bool litHalf = false;
        for (int x = int(f.left()); x < int(f.right()); ++x) {
            for (int y = int(f.top()); y < int(f.bottom()); ++y) {
                // Looks for a pixel that is white in the full picture and clearly above the
                // background halfway. The limit is 40 + 40 = 80; an even blend of 40 and 255 would
                // give about 147, above that limit and below the 240 that counts as white.
                if (isWhite(harness->at(full, x, y)) && qRed(harness->at(half, x, y)) > kBackground.red() + 40)
                    litHalf = true;
            }
        }
        EXPECT_TRUE(litHalf) << subItem->debugDescription().toStdString();
    }
}

TEST_F(KVRCGTextItemRenderingTest, TheOffScreenNoteIsWrittenOncePerChangeOfState)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
    item->setText(QStringLiteral("later"));
    item->setBeginTime(10.0);
    item->setStayForever(true);
    StderrCapture console;
    for (int i = 0; i < 100; ++i)
        harness->frame({item}, 0.0);
    // Time 11 is past the begin time of 10, so the item is drawn once and its state changes. The
    // 100 frames before and the 100 after are one off-screen stretch each, which makes two notes
    // and not 200.
    harness->frame({item}, 11.0);
    for (int i = 0; i < 100; ++i)
        harness->frame({item}, 0.0);
    EXPECT_EQ(console.count(QStringLiteral("should render no")), 2);
}

TEST_F(KVRCGTextItemRenderingTest, ATextRunNotesAHiddenOrUndrawnStateOncePerChange)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
    item->setText(QStringLiteral("run"));
    shown(item);
    const auto run = item->subItems().first();
    StderrCapture console;
    // The run starts visible, so this order enters the hidden state twice, with 50 frames in each
    // step: two notes are expected.
    for (bool hidden : {true, false, true}) {
        run->setIsHidden(hidden);
        for (int i = 0; i < 50; ++i)
            harness->frame({item}, 0.0);
    }
    run->setIsHidden(false);
    run->setShouldRender(false);
    // Here the run is rendered directly, 50 times within one pass after a single prepare, so its
    // own render method meets the cleared shouldRender flag each time and may note it just once.
    harness->pass([&](ItemRenderHarness::Pass &pass) {
        pass.prepare(*item, 0.0);
        for (int i = 0; i < 50; ++i)
            run->render(*pass.graphicContext);
    });
    EXPECT_EQ(console.count(QStringLiteral("hidden")), 2);
    EXPECT_EQ(console.count(QStringLiteral("mnRender NO")), 1);
}

TEST_F(KVRCGTextItemRenderingTest, EditsOnTheMainThreadWhileTheRenderingQueueDrawsAtFiftyHertz)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
    item->setText(QStringLiteral("start"));
    shown(item);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread renderer([&] {
        while (!stop.load()) {
            harness->frame({background, item}, 0.0);
            ++frames;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The forty edits cycle through font sizes 30, 35 and 40 and three values of each alignment,
    // so the layout is rebuilt over and over while the other thread may be drawing the previous
    // one.
    for (int i = 0; i < 40; ++i) {
        item->setText(QStringLiteral("text %1\nline").arg(i));
        item->setFontSize(30 + uint64_t(i % 3) * 5);
        item->setHAlign(uint8_t(i % 3));
        item->setVAlign(int32_t(i % 3));
        // The next edit comes while the rendering queue draws: every other
        // edit waits for a frame drawn since the last (a loaded machine
        // may draw few in the few milliseconds an edit takes).
        if (i % 2 == 0)
            vantelo::test::waitForAFrameDrawnSince(frames, frames.load());
    }
    // Let the last build finish while frames keep coming.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The switch is made by frames drawn on the other thread, so that thread has to keep running
    // until this loop ends. The deadline keeps a lost build from hanging the test.
    while (!switched(*item) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    // Joined before the fatal assertion below: leaving the test with the thread still joinable
    // would end the whole process through std::terminate.
    renderer.join();
    EXPECT_GT(frames.load(), 10);
    ASSERT_TRUE(switched(*item));
    // Number 39 is the last edit, and its first seven characters identify it; earlier builds that
    // finished late must not have replaced it.
    EXPECT_EQ(item->subItems().first()->textComponent()->string().left(7), QStringLiteral("text 39"));
}

TEST_F(KVRCGTextItemRenderingTest, ALineWhoseTextureCannotBeMadeStillLetsTheLayoutSwitch)
{
    // Spaces without a stroke have no ink: the texture is zero pixels wide.
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 0, 240, 200));
    item->setStrokeWidth(0);
    item->setText(QStringLiteral("x"));
    shown(item);
    item->setText(QStringLiteral("   "));
    ASSERT_EQ(item->tempSubItems().size(), 1);
    ASSERT_EQ(item->tempSubItems().first()->frame().width(), 0.0);
    // The pending layout holds one sub-item of zero width. shown() passes only if that sub-item
    // does not hold up the switch; otherwise the old x would stay on screen for good.
    const QImage picture = shown(item);
    EXPECT_EQ(picture, harness->frame({background}, 0.0)) << "the old x is gone";
    EXPECT_TRUE(item->isReadyForPlayback());
}

TEST_F(KVRCGTextItemRenderingTest, TheSelectionPassDrawsTheRunsOnlyWhileTheSelectionIsMovedWithoutResizing)
{
    auto item = KVRCGItem::createWithFrame<KVRCGTextItem>(QRectF(0, 100, 120, 100));
    item->setText(QStringLiteral("Hi"));
    shown(item);
    // Sets a selection rectangle and then draws nothing but the selection pass, so any white pixel
    // in the result was put there by renderSelection and not by the ordinary drawing.
    const auto selectionPass = [&](const QRectF &selection) {
        item->setSelectionRect(selection);
        return harness->pass([&](ItemRenderHarness::Pass &pass) {
            pass.prepare(*item, 0.0);
            item->renderSelection(*pass.graphicContext);
        });
    };
    // The runs keep the text item's scissor box, so the drag is kept short.
    const QRect still = harness->compositionBoundsWhere(harness->frame({item}, 0.0), isWhite);
    // The selection keeps the item's size of 120x100 and is shifted from (0, 100) to (10, 90), so
    // the glyphs have to appear 10 pixels further right. The next selection is 130 wide, which
    // makes it a resize.
    const QRect moved = harness->compositionBoundsWhere(selectionPass(QRectF(10, 90, 120, 100)), isWhite);
    ASSERT_FALSE(moved.isEmpty()) << "the runs follow the dragged selection";
    EXPECT_EQ(moved.left(), still.left() + 10);
    EXPECT_TRUE(harness->compositionBoundsWhere(selectionPass(QRectF(10, 90, 130, 100)), isWhite).isEmpty())
        << "a resized selection shows the outline only";
    // A selection equal to the item's frame means that nothing is being dragged, so the runs are
    // not drawn a second time.
    EXPECT_TRUE(harness->compositionBoundsWhere(selectionPass(item->frame()), isWhite).isEmpty());
}
