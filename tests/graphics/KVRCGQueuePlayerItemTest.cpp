// The queue-player item with a real KVRQueuePlayer playing generated clips,
// drawn through ItemRenderHarness; where a case needs an answer the player
// cannot give on demand, a player whose pull is scripted on top of the real
// one.

#include "ItemRenderHarness.h"
#include "KVRIOLib/graphics/KVRCGQueuePlayerItem.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/CallbackObserver.h"
#include "tests/player/QueuePlayerTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using vantelo::test::ItemRenderHarness;
using namespace queueplayertest;
using namespace std::chrono_literals;
namespace Key = KVRItemDictionary;

namespace {

// The real pull, then the test's changes to its answer.
class ScriptedPullPlayer : public KVRQueuePlayer
{
public:
    using Script = std::function<bool(bool answer, std::shared_ptr<KVROpenGLTexture> *texture, QRectF *frame)>;
    using KVRQueuePlayer::KVRQueuePlayer;

    // The base pull runs first, so the script gets the real answer and out-parameters already
    // filled in and may overwrite any of them. What the script returns replaces the answer; with
    // no script set, the real answer passes through.
    bool nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, QRectF *outFrame,
                     platform::Error *outError) override
    {
        const bool answer = KVRQueuePlayer::nextTexture(outTexture, outShader, outFrame, outError);
        Script script;
        {
            // Taking the script out under the lock leaves an empty function behind, so the pull
            // after this one is plain again. The script then runs with the mutex free and may call
            // back into the player, even scriptNextPull, without deadlocking.
            std::lock_guard lock(m_mutex);
            script = std::exchange(m_script, {});
        }
        return script ? script(answer, outTexture, outFrame) : answer;
    }
    // Applies to the next pull only.
    void scriptNextPull(Script script)
    {
        // A second script set before the next pull replaces the first; scripts are not queued.
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }

private:
    std::mutex m_mutex;
    Script m_script;
};

// Lies well inside the 720x576 raster (x 100 to 460, y 80 to 368), so a picture drawn over the
// whole raster or at the wrong place shows up as lit pixels outside it.
const QRectF kContentRect(100, 80, 360, 288);

// One channel above 8 is enough; a pixel of (8, 8, 8) still counts as dark, which leaves room for
// a nearly black background.
bool isLit(QRgb pixel)
{
    return qRed(pixel) > 8 || qGreen(pixel) > 8 || qBlue(pixel) > 8;
}

// The picture fills the rectangle (the bars may leave a dark edge) and
// nothing is drawn outside it.
testing::AssertionResult showsIn(const ItemRenderHarness &harness, const QImage &picture, const QRectF &rect)
{
    // This is the bounding box of the lit pixels, so dark areas within the picture go unnoticed;
    // what the checks cover is where the picture's outer edges lie.
    const QRect lit = harness.compositionBoundsWhere(picture, isLit);
    if (lit.isEmpty())
        return testing::AssertionFailure() << "nothing drawn";
    if (!rect.toRect().contains(lit))
        return testing::AssertionFailure() << "drawn outside the rectangle: " << lit.x() << "," << lit.y() << " "
                                           << lit.width() << "x" << lit.height();
    // For kContentRect the full area is 360 x 288 = 103680, so the lit box has to cover at least
    // 82944 pixels. A quarter-size or half-drawn picture fails here although it lies inside the
    // rectangle.
    if (lit.width() * lit.height() < 0.8 * rect.width() * rect.height())
        return testing::AssertionFailure() << "drawn in part only: " << lit.width() << "x" << lit.height();
    return testing::AssertionSuccess();
}

class KVRCGQueuePlayerItemTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        // The shader manager is reset while the context still exists; the suite's reference to the
        // context is dropped last.
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body but still run TearDown, which
        // then resets pointers that are null, so that path has to stay harmless.
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        KVRShaderManager::resetShaderManager();
        KVRQueuePlayer::setShouldAutoStartCurrentItem(true);
        harness = std::make_unique<ItemRenderHarness>(s_context, QSize(720, 576));
        test = std::make_unique<PlayerUnderTest>(s_context, output576p25());
        // The scripted player in place of the plain one, set up the same way.
        scripted = std::make_shared<ScriptedPullPlayer>(QStringLiteral("Main"));
        scripted->setOutputDisplayMode(test->mode);
        scripted->setDataSource(test->dataSource);
        scripted->setDelegate(test->delegate);
        // From here on test->player and scripted are the same object, so the support code and the
        // scripted pulls act on one player.
        test->player = scripted;
        // The item starts with the whole raster as its frame. Taking over kContentRect from the
        // player is therefore a real change, which the tests can observe.
        item = KVRCGItem::createWithFrame<KVRCGQueuePlayerItem>(QRectF(0, 0, 720, 576));
        item->setIsUserItem(false);
        item->setDisplayName(QStringLiteral("Main Queue Player"));
        item->setQueuePlayer(scripted);
    }
    void TearDown() override
    {
        // The item goes first, while the player support and the harness still exist. In the test
        // that has already released it, this reset does nothing.
        item.reset();
        test.reset();
        harness.reset();
    }

    // A small clip placed at kContentRect (a standard-definition picture
    // would fill the raster whatever its placement), cued: it holds its
    // first frame.
    QVariantMap placedClip()
    {
        return clipFor(QStringLiteral("bars_160x120_30s.mov"), test->mode,
                       {{Key::itemResizeMode, 4}, {Key::itemContentRect, kContentRect}, {Key::itemHoldFirstFrame, true},
                        {Key::itemAllowTorvexaResize, true}});
    }

    // Frames until the item shows a picture.
    QImage frameUntilShown()
    {
        bool shown = false;
        QImage picture;
        // Waits for both conditions: the item wants to be drawn and the player has a current clip.
        // One more frame is then drawn and returned, so the picture comes from a frame begun after
        // both held.
        harness->frameUntil({item}, 0.0, [&] { return item->shouldRender() && scripted->currentItem(); }, &shown);
        EXPECT_TRUE(shown) << "the player never handed a picture out";
        return harness->frame({item}, 0.0);
    }

    QRectF queuedContentRect(int index)
    {
        // The list is read inside onQueue rather than directly from the test's thread. The index
        // must be that of a queued clip, because QList::value gives a null pointer for one out of
        // range and it is dereferenced here.
        return test->onQueue([&] { return scripted->items().value(index)->contentRect(); });
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
    std::unique_ptr<ItemRenderHarness> harness;
    std::unique_ptr<PlayerUnderTest> test;
    std::shared_ptr<ScriptedPullPlayer> scripted;
    std::shared_ptr<KVRCGQueuePlayerItem> item;
};
std::shared_ptr<KVROpenGLContext> KVRCGQueuePlayerItemTest::s_context;

} // namespace

TEST_F(KVRCGQueuePlayerItemTest, ShowsThePlayersFrameInItsContentRectangleWithoutUndoOrSendingItBack)
{
    EXPECT_EQ(item->shaderID(), KVRShaderTexture);
    EXPECT_TRUE(item->requestNextFrame());
    EXPECT_TRUE(item->allowTorvexaResize());
    EXPECT_TRUE(item->description().contains(QStringLiteral(" queuePlayer: <KVRQueuePlayer: 0x")))
        << item->description().toStdString();

    // The item takes the place of the support delegate, so the player's report that its clip is
    // ready can reach the item; the wait for isReadyForPlayback below depends on it.
    scripted->setDelegate(item);
    harness->frame({item}, 0.0); // the item's own vertex set-up announces its frame too
    QList<bool> ignoringUndo; // ignoreUndoChanges at each change of "frame"
    platform::CallbackObserver frameChanges(
        [&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
            ignoringUndo.append(item->ignoreUndoChanges());
        });
    item->addObserver(frameChanges, QStringLiteral("frame"));

    test->dataSource->append(placedClip());
    test->dataSource->appendNone();
    scripted->startPlayback();
    const QImage picture = frameUntilShown();
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return item->isReadyForPlayback(); }, 10s))
        << "ready once the player reports its clip ready";

    EXPECT_TRUE(sameRectExactly(item->frame(), kContentRect));
    EXPECT_TRUE(showsIn(*harness, picture, kContentRect));
    // std::all_of is true for an empty list, so without this check the next line would pass even
    // if the frame had never changed.
    ASSERT_FALSE(ignoringUndo.isEmpty());
    EXPECT_TRUE(std::all_of(ignoringUndo.cbegin(), ignoringUndo.cend(), [](bool ignoring) { return ignoring; }));
    // The flag is up just while the player's rectangle is being applied; a later change of the
    // frame by the user must be open to undo again.
    EXPECT_FALSE(item->ignoreUndoChanges());

    // Another rectangle from the player moves the item, and the player's
    // items keep their own.
    ignoringUndo.clear();
    const QRectF moved(101, 51, 201, 151);
    scripted->scriptNextPull([&](bool answer, std::shared_ptr<KVROpenGLTexture> *, QRectF *frame) {
        *frame = moved;
        return answer;
    });
    // One frame makes one pull, so the script applies here, and exactly one change of the frame is
    // expected below, made with undo ignored.
    harness->frame({item}, 0.0);
    EXPECT_TRUE(sameRectExactly(item->frame(), moved));
    EXPECT_TRUE(sameRectExactly(queuedContentRect(0), kContentRect)) << "not sent back to the player";
    EXPECT_EQ(ignoringUndo, QList<bool>{true});
    // The observer is a local of this test while the item lives until TearDown, so it has to be
    // taken off before it goes out of scope.
    item->removeObserver(frameChanges, QStringLiteral("frame"));
}

TEST_F(KVRCGQueuePlayerItemTest, ANoOrANamelessTextureSwitchesTheItemOffForThatFrameAndAZeroRectangleKeepsTheFrame)
{
    test->dataSource->append(placedClip());
    test->dataSource->appendNone();
    scripted->startPlayback();
    frameUntilShown();

    using Script = ScriptedPullPlayer::Script;
    const struct
    {
        const char *name;
        Script script;
        bool drawn;
    } cases[] = {
        {"the player answers no",
         [](bool, std::shared_ptr<KVROpenGLTexture> *, QRectF *) { return false; }, false},
        {"a texture without a GL name",
         [](bool answer, std::shared_ptr<KVROpenGLTexture> *texture, QRectF *) {
             *texture = std::make_shared<KVROpenGLTexture>();
             return answer;
         },
         false},
        {"a zero rectangle",
         [](bool answer, std::shared_ptr<KVROpenGLTexture> *, QRectF *frame) {
             *frame = QRectF(0, 0, 0, 0);
             return answer;
         },
         true},
    };
    // Every case takes two frames: the first uses up the script, the second gets the player's
    // plain answer. The cases thus start from the same state, and a refusal is shown not to stick.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted->scriptNextPull(c.script);
        QImage picture = harness->frame({item}, 0.0);
        if (c.drawn)
            EXPECT_TRUE(showsIn(*harness, picture, kContentRect));
        else
            EXPECT_EQ(harness->compositionBoundsWhere(picture, isLit), QRect());
        // Holds for the refused pictures and for the zero rectangle alike: an empty rectangle from
        // the player must not shrink the item to nothing.
        EXPECT_TRUE(sameRectExactly(item->frame(), kContentRect));
        // The next frame draws again.
        picture = harness->frame({item}, 0.0);
        EXPECT_TRUE(showsIn(*harness, picture, kContentRect));
    }
}

TEST_F(KVRCGQueuePlayerItemTest, FrameAndTorvexaResizeReachTheQueuedClipsAndReleasingTheItemStopsThePlayer)
{
    // Three clips queued as the player queues them.
    test->onQueue([&] {
        // The clips are added straight to the player, inside onQueue, without the data source or
        // playback, so no pull interferes with the rectangles compared below.
        for (int clip = 0; clip < 3; ++clip) {
            scripted->addItem(KVRPlayerItem::createWithDictionary(placedClip(), s_context, outputAudioFormat(),
                                                                  scripted, test->mode));
        }
    });
    ASSERT_EQ(scripted->itemsArray().size(), 3);
    scripted->setItemsContentRect(QRectF(2, 4, 100, 50));

    // A rectangle that rounds up to the frame sends nothing.
    item->setFrame(QRectF(-0.5, -0.25, 719.5, 575.2));
    // Rounded up, -0.5 and -0.25 become 0, 719.5 becomes 720 and 575.2 becomes 576: the frame the
    // item already has. The clips therefore keep the rectangle they were given directly.
    for (int clip = 0; clip < 3; ++clip)
        EXPECT_TRUE(sameRectExactly(queuedContentRect(clip), QRectF(2, 4, 100, 50))) << clip;
    item->setFrame(QRectF(10, 20, 300, 200));
    EXPECT_TRUE(sameRectExactly(item->frame(), QRectF(10, 20, 300, 200)));
    for (int clip = 0; clip < 3; ++clip)
        EXPECT_TRUE(sameRectExactly(queuedContentRect(clip), QRectF(10, 20, 300, 200))) << clip;

    // The clips were built with resizing allowed. Confirming that first shows that the zero count
    // further down is the work of setAllowTorvexaResize.
    const bool allowedBefore = test->onQueue([&] {
        bool all = true;
        for (const auto &queued : scripted->items())
            all = all && queued->allowDeinterlace();
        return all;
    });
    EXPECT_TRUE(allowedBefore);
    item->setAllowTorvexaResize(false);
    EXPECT_FALSE(item->allowTorvexaResize());
    const int stillAllowed = test->onQueue([&] {
        int count = 0;
        for (const auto &queued : scripted->items())
            count += queued->allowDeinterlace() ? 1 : 0;
        return count;
    });
    EXPECT_EQ(stillAllowed, 0) << "all three";

    scripted->setDelegate(item);
    scripted->play();
    // The player is still held by scripted, so its state can be read after the item has gone.
    // Releasing the item is expected to clear the delegate and the data source, stop playback and
    // empty the queue.
    item.reset();
    EXPECT_FALSE(scripted->delegate());
    EXPECT_FALSE(scripted->dataSource());
    EXPECT_EQ(scripted->requestedPlaybackStatus(), KVRPlaybackStatusStopped);
    EXPECT_TRUE(scripted->itemsArray().isEmpty());
}

TEST_F(KVRCGQueuePlayerItemTest, AStopMadeAfterThePullStillDrawsThatFramesPictureAndTheNextFrameIsBlack)
{
    test->dataSource->append(placedClip());
    test->dataSource->appendNone();
    scripted->startPlayback();
    frameUntilShown();

    // The operator's stop lands between the player's answer and the draw
    // (on air, between a frame's two fields): the picture the pull handed
    // out is the frame's, and its sound goes out with it.
    bool answered = false;
    // The script runs after the real pull, so the texture is already in the out-parameter when
    // stopPlayback is called. The captured locals stay valid because the script is used up by the
    // frame drawn just below.
    scripted->scriptNextPull([&](bool answer, std::shared_ptr<KVROpenGLTexture> *, QRectF *) {
        answered = answer;
        EXPECT_TRUE(scripted->stopPlayback());
        return answer;
    });
    QImage picture = harness->frame({item}, 0.0);
    // Without a positive answer from the real pull there would be no picture to keep, and the
    // checks below would prove nothing.
    ASSERT_TRUE(answered);
    EXPECT_EQ(scripted->currentItem(), nullptr) << "the stop has run";
    EXPECT_TRUE(showsIn(*harness, picture, kContentRect)) << "the frame's picture was blanked";

    picture = harness->frame({item}, 0.0);
    EXPECT_EQ(harness->compositionBoundsWhere(picture, isLit), QRect()) << "the stop takes the air at the next frame";
}
