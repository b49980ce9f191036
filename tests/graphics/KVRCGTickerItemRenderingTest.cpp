// The ticker through the per-frame path on a real GL context: a crawl of
// full-block characters (solid components whose lit pixels start at their
// texture's left edge) prepared and drawn at every frame of 25 fps and read
// back, its components' left edges compared with their position animations.

#include "FramesDrawnWait.h"
#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "TextTestSupport.h"

#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/graphics/KVRTextSubItem.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace vantelo::test;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 100;
// At 200 units a second a component moves 8 pixels from one 25 fps frame to the next.
constexpr double kSpeed = 200.0;
constexpr double kFrameDuration = 1.0 / 25.0;
// One solid component: a run without words is never cut.
const QString kBlocks = QStringLiteral("██████");

bool isLit(QRgb p) { return qRed(p) > 128; }

struct Span
{
    int left;
    int right; // inclusive
};

// One GL context serves the whole suite, while each test gets its own harness. Item defaults are
// shared by all items, so they are reset before and after each test, and SetUp sets its own before
// a test makes its ticker.
class KVRCGTickerItemRenderingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // Comes before the context is let go, since GL objects can be freed only while their
        // context exists.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(registerDejaVuFonts());
        KVRShaderManager::resetShaderManager();
        KVRCGItem::resetItemsDefaults();
        KVRCGItem::setDefaultValue(QStringLiteral("DejaVu Sans"), KVRCGTextItem::kFontNameDefaultKey, false);
        KVRCGItem::setDefaultValue(40, KVRCGTextItem::kFontSizeDefaultKey, false);
        KVRCGItem::setDefaultValue(0, KVRCGTextItem::kStrokeWidthDefaultKey, false);
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(kWidth, kHeight));
    }
    void TearDown() override
    {
        harness.reset();
        KVRCGItem::resetItemsDefaults();
    }

    std::shared_ptr<KVRCGTickerItem> blockTicker(int32_t direction)
    {
        auto item = KVRCGItem::createWithFrame<KVRCGTickerItem>(QRectF(0, 10, kWidth, 80));
        item->setDirection(direction);
        item->setSpeed(uint64_t(kSpeed));
        item->setText(kBlocks);
        return item;
    }

    // Turns a composition time into a time within the crawl, which is what the components' begin
    // and end times are compared with. With a begin time of 2 and a duration of 5, time 8.5 gives
    // 6.5, wrapped to 1.5; played once, it stays 6.5 and so runs past the end.
    double crawlTime(const KVRCGTickerItem &item, double time) const
    {
        const double local = time - item.beginTime();
        return item.playContentOnlyOnce() ? local : std::fmod(local, item.tickerDuration());
    }

    // A frame once every sub-item on screen has its texture: on air the
    // look-ahead gives the drawing 0.2 s; here the test waits for it.
    QImage readyFrame(const std::shared_ptr<KVRCGTickerItem> &item, double time)
    {
        // A negative time asks for the preview. The harness still gets the negative time, but the
        // components to wait for are those on at previewTime().
        const double t = crawlTime(*item, time < -0.001 ? item->previewTime() : time);
        bool ready = false;
        const QImage picture = harness->frameUntil(
            {item}, time,
            [&] {
                // Only a component that is on at t and still hidden holds the frame back. With no
                // sub-items the loop finds nothing to wait for, so a frame after the end of a
                // crawl played once is ready at once.
                for (const auto &subItem : item->tickerSubItems()) {
                    const auto component = subItem->textComponent();
                    if (component && component->compareWithTime(t) == 0 && subItem->isHidden())
                        return false;
                }
                return true;
            },
            &ready);
        EXPECT_TRUE(ready) << "a texture was never drawn at " << time;
        return picture;
    }

    // The lit runs of the picture's row at composition height y.
    std::vector<Span> spansAt(const QImage &picture, double y) const
    {
        std::vector<Span> spans;
        const int row = harness->pixelOf(0, y).y();
        int start = -1;
        // Goes one column past the picture, where lit is always false, to close a run that touches
        // the right edge: pixels 630 to 639 lit give the span 630..639 at x 640. The bounds test
        // comes first, so pixel() is not called outside the picture.
        for (int x = 0; x <= kWidth; ++x) {
            const bool lit = x < kWidth && isLit(picture.pixel(x, row));
            if (lit && start < 0)
                start = x;
            if (!lit && start >= 0) {
                spans.push_back({start, x - 1});
                start = -1;
            }
        }
        return spans;
    }

    // The left edge of the component's texture at crawl time t, from the
    // entry and exit positions, in the picture.
    static double expectedLeft(const KVRCGTickerItem &item, const KVRTextComponent &component, double t)
    {
        const double ox = component.textOffset().x();
        const double w = component.textureFrame().width();
        // The path runs from just outside one side to just outside the other. With no offset and a
        // width of 240 it goes from 640 to -240, 880 units in 4.4 s; 1.1 s in, the left edge is at
        // 420, or at -20 when crawling left to right.
        const double entry = kWidth + ox;
        const double exit = -w;
        const double d = (entry - exit) / kSpeed;
        const double r = (t - component.beginTime()) / d;
        const double x = item.direction() == KVRCGTickerItem::kRightToLeft ? entry + (exit - entry) * r
                                                                           : exit + (entry - exit) * r;
        return item.frame().x() + x;
    }

    // Every frame of 25 fps from 0 to `until`: each lit run is one component
    // that is on at that moment, where its animation puts it (within one
    // pixel at the edges inside the picture), and no component shows twice.
    void checkCrawl(const std::shared_ptr<KVRCGTickerItem> &item, double until)
    {
        const auto components = item->textComponents();
        ASSERT_EQ(components.size(), 1);
        const QRectF tf = components.first()->textureFrame();
        // The row through the middle of the texture, where the full blocks are lit, moved down by
        // the item's own place in the composition.
        const double rowY = item->frame().y() + tf.y() + tf.height() / 2.0;
        int wraps = 0;
        int framesShowing = 0;
        int frames = 0;
        double lastT = -1.0;
        for (int frame = 0; frame * kFrameDuration <= until; ++frame) {
            // Multiplied out and not added up, so that rounding errors do not build up over the
            // frames.
            const double time = frame * kFrameDuration;
            const double t = crawlTime(*item, time);
            // Crawl time falls back only when the crawl starts over. Starting lastT at -1 keeps
            // the first frame from counting as a wrap.
            if (t < lastT)
                ++wraps;
            lastT = t;
            const QImage picture = readyFrame(item, time);
            const std::vector<Span> spans = spansAt(picture, rowY);
            ++frames;
            if (!spans.empty())
                ++framesShowing;
            // Marks the components already matched in this frame, so a second run at the same
            // place finds no partner and fails.
            std::vector<bool> taken(size_t(components.size()), false);
            for (const Span &span : spans) {
                bool matched = false;
                for (qsizetype k = 0; k < components.size() && !matched; ++k) {
                    const auto &component = *components.at(k);
                    if (taken[size_t(k)] || component.compareWithTime(t) != 0)
                        continue;
                    const double left = expectedLeft(*item, component, t);
                    const double right = left + component.textureFrame().width() - 1.0;
                    // Spans end at the picture's borders, so the expected edges are cut there too:
                    // a texture 240 wide at -40 should show as 0..199.
                    const double shownLeft = std::max(left, 0.0);
                    const double shownRight = std::min(right, double(kWidth - 1));
                    if (std::abs(span.left - shownLeft) <= 1.0 && std::abs(span.right - shownRight) <= 2.0) {
                        taken[size_t(k)] = true;
                        matched = true;
                    }
                }
                ASSERT_TRUE(matched) << "frame " << frame << " (crawl time " << t << "): a lit run at " << span.left
                                     << ".." << span.right << " is no component where it should be";
            }
            // Every component fully inside the picture is drawn.
            for (qsizetype k = 0; k < components.size(); ++k) {
                const auto &component = *components.at(k);
                const double left = expectedLeft(*item, component, t);
                // A component partly outside, or within a pixel of the border, may light no full
                // pixel, so only one well inside must have been matched.
                if (component.compareWithTime(t) == 0 && left >= 1.0 &&
                    left + component.textureFrame().width() <= kWidth - 1.0) {
                    EXPECT_TRUE(taken[size_t(k)]) << "frame " << frame << ": component " << k << " missing";
                }
            }
        }
        // Holds for an end below two durations; the callers pass 1.3, which crosses the end of the
        // crawl once.
        EXPECT_EQ(wraps, until > item->tickerDuration() ? 1 : 0);
        EXPECT_GT(framesShowing, frames * 3 / 4) << "the crawl is on screen most of the time";
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
    ScopedLocale m_locale{"en_US.UTF-8"};
};
std::shared_ptr<KVROpenGLContext> KVRCGTickerItemRenderingTest::s_context;

} // namespace

TEST_F(KVRCGTickerItemRenderingTest, ComponentsCrawlRightToLeftWhereTheirAnimationsPutThemAndWrap)
{
    auto item = blockTicker(KVRCGTickerItem::kRightToLeft);
    // Bounds the work: checkCrawl draws each frame up to 1.3 durations, here at most 13 s or about
    // 325 frames.
    ASSERT_LT(item->tickerDuration(), 10.0);
    checkCrawl(item, item->tickerDuration() * 1.3);
    // The count is taken after all those frames and a wrap, so making new sub-items per frame
    // would go far beyond it.
    EXPECT_LE(item->createdTickerSubItemCount(), 3u);
}

TEST_F(KVRCGTickerItemRenderingTest, ComponentsCrawlLeftToRightTheFirstEnteringFirst)
{
    auto item = blockTicker(KVRCGTickerItem::kLeftToRight);
    checkCrawl(item, item->tickerDuration() * 1.3);
}

TEST_F(KVRCGTickerItemRenderingTest, PlayedOnceNothingIsDrawnAfterTheLastComponentsEnd)
{
    auto item = blockTicker(KVRCGTickerItem::kRightToLeft);
    item->setPlayContentOnlyOnce(true);
    const double lastEnd = item->textComponents().last()->endTime();
    // One second before its end the component still has about 200 units to go, so a part of it
    // must be visible.
    const QImage during = readyFrame(item, lastEnd - 1.0);
    EXPECT_FALSE(harness->compositionBoundsWhere(during, isLit).isEmpty());
    // From one frame after the end to far beyond it. At 2.5 durations a repeating crawl would be
    // halfway through its third round, so this catches one that wraps in spite of the setting.
    for (const double time : {lastEnd + 0.04, lastEnd + 1.0, item->tickerDuration() * 2.5, 5000.0}) {
        const QImage after = readyFrame(item, time);
        EXPECT_TRUE(harness->compositionBoundsWhere(after, isLit).isEmpty()) << "at " << time;
        EXPECT_TRUE(item->tickerSubItems().isEmpty()) << "at " << time;
    }
}

TEST_F(KVRCGTickerItemRenderingTest, APreviewShowsTheFirstComponentJustAcrossTheWholeWidth)
{
    auto item = blockTicker(KVRCGTickerItem::kRightToLeft);
    // A begin time other than 0 shows that previewTime() counts it in: the second frame passes
    // that value as a composition time.
    item->setBeginTime(2.0);
    const QImage preview = readyFrame(item, -1.0);
    const QImage atPreviewTime = readyFrame(item, item->previewTime());
    EXPECT_EQ(preview, atPreviewTime);
    const auto first = item->textComponents().first();
    const QRectF tf = first->textureFrame();
    const std::vector<Span> spans = spansAt(preview, item->frame().y() + tf.y() + tf.height() / 2.0);
    ASSERT_FALSE(spans.empty());
    // Entry lies at the width plus the text offset, so after crossing the whole width the left
    // edge is at the offset itself.
    EXPECT_NEAR(spans.front().left, first->textOffset().x(), 1.0);
}

TEST_F(KVRCGTickerItemRenderingTest, EditsOnTheMainThreadWhileTheRenderingQueueDrawsAt50Hz)
{
    auto item = blockTicker(KVRCGTickerItem::kRightToLeft);
    std::atomic<bool> done{false};
    std::atomic<int> frames{0};
    // While it runs, this thread alone uses the harness; the main thread touches only the item and
    // the two atomics. The pictures are not looked at, as an edit may fall at any point of a
    // frame.
    std::thread renderer([&] {
        double time = 0.0;
        while (!done.load()) {
            harness->frame({item}, time);
            time += 0.02;
            frames.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const QString texts[] = {kBlocks, QStringLiteral("another text\nof two lines"), QStringLiteral("██ ███ █")};
    // The texts, speeds, widths and separators change with periods of 3, 4, 2 and 2, so the same
    // mix comes back after 12 steps and is run five times.
    for (int step = 0; step < 60; ++step) {
        item->setText(texts[step % 3]);
        item->setSpeed(uint64_t(100 + 50 * (step % 4)));
        item->setFrame(QRectF(0, 10, step % 2 ? kWidth : kWidth / 2, 80));
        item->setSeparator(step % 2 ? QStringLiteral(" | ") : QString());
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        // The edits overlap the frames: every other edit waits for a frame
        // drawn since it (a loaded machine may draw none in 7 ms).
        if (step % 2 == 0)
            vantelo::test::waitForAFrameDrawnSince(frames, frames.load());
    }
    // Must come before join(), which would otherwise wait forever for the renderer's loop to end.
    done.store(true);
    renderer.join();
    EXPECT_GT(frames.load(), 10);
    // The crawl the edits left is whole: its window matches its components.
    const auto range = item->tickerTextComponentsRange();
    const auto components = item->textComponents();
    const auto subItems = item->tickerSubItems();
    // The range is a window into the components: with location 2 and length 3, sub-items 0, 1 and
    // 2 must show components 2, 3 and 4. It is read after the join, so no frame can move it in
    // between.
    ASSERT_EQ(uint64_t(subItems.size()), range.length);
    for (qsizetype k = 0; k < subItems.size(); ++k)
        EXPECT_EQ(subItems.at(k)->textComponent(), components.at(qsizetype(range.location) + k));
}
