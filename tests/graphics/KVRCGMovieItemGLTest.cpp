// The movie item with a real GL context and the engines' real media job
// queue: scrubbing and project control as its own queue player sees them,
// and the still frame drawn in a thumbnail rendering.

#include "ItemRenderHarness.h"
#include "MovieItemTestSupport.h"
#include "TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/player/KVRPlaybackStatus.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

using vantelo::test::fixturePath;
using vantelo::test::ItemRenderHarness;
using vantelo::test::requestedStatus;
using vantelo::test::RecordingCGProjectDocument;
using vantelo::test::ScopedMediaJobProvider;
using vantelo::test::spinUntil;
using namespace std::chrono_literals;

namespace {

const QString kIndexClip = QStringLiteral("movie_index_320p25.mov"); // 4 s, 100 frames at 25

// The GL context is static, so one context serves the whole suite, while the project and the media
// job provider are made anew for each test because gtest builds a new fixture object every time.
class MovieItemGLTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    // The shader manager is reset while the context still exists. Keep this order, so that nothing
    // the manager holds is left to be released after its context has gone.
    static void TearDownTestSuite()
    {
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        KVRShaderManager::resetShaderManager();
        project = std::make_shared<RecordingCGProjectDocument>();
        // 25000 over 1000 gives 25 frames a second, the index clip's own rate. A different rate
        // here would make the validity status 2 instead of the 1 that the playing test asserts.
        project->setDisplayMode(std::make_shared<KVRDisplayMode>(QString(), 1000, 25000, 320, 240, 3));
    }
    // The thumbnail switch is static and would carry over into later tests. gtest runs TearDown
    // even after a failed ASSERT, so the switch is put back however the test ended.
    void TearDown() override { KVRCGMovieItem::setShouldLoadThumbnail(true); }

    // A 4 s index clip item of the project, with the context, its
    // information in, not started by itself.
    std::shared_ptr<KVRCGMovieItem> readyItem()
    {
        auto item = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 320, 240));
        item->setShouldAutoStart(false);
        item->setCGProject(project);
        item->setOpenGLContext(s_context);
        item->setFileURL(QUrl::fromLocalFile(fixturePath(kIndexClip)));
        // Both conditions are needed: information present and no request still running. EXPECT is
        // used instead of ASSERT because a fatal assertion cannot return from a function that has
        // a result.
        EXPECT_TRUE(spinUntil([&] { return item->infoAvailable() && !item->loadingFileInfo(); }, 30s));
        EXPECT_TRUE(item->readyToUseQueuePlayer());
        return item;
    }


    static std::shared_ptr<KVROpenGLContext> s_context;
    ScopedMediaJobProvider provider;
    std::shared_ptr<RecordingCGProjectDocument> project;
};
std::shared_ptr<KVROpenGLContext> MovieItemGLTest::s_context;

} // namespace

TEST_F(MovieItemGLTest, ScrubbingMapsProjectTimeIntoTheMovieWrappingWhenLoopingAndClampingOtherwise)
{
    KVRCGMovieItem::setShouldLoadThumbnail(false);
    const auto item = readyItem();
    item->setBeginTime(2.0);
    struct Case
    {
        double projectTime;
        bool loop;
        double movieTime;
    };
    // The movie time is the project time less the begin time of 2. For 11 that is 9, which wraps
    // to 1 in the 4 s clip when looping and is cut to the end, 4, otherwise. Project time 1 lies
    // before the beginning and gives 0 even when looping, so a negative time is not wrapped. 3.5
    // falls inside the clip and gives 1.5.
    const Case cases[] = {{11.0, true, 1.0}, {11.0, false, 4.0}, {1.0, false, 0.0}, {1.0, true, 0.0}, {3.5, false, 1.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.projectTime << (c.loop ? " looping" : ""));
        item->setLoop(c.loop);
        item->scrubToProjectTime(c.projectTime);
        EXPECT_NEAR(item->queuePlayer()->requestedScrubTime(), c.movieTime, 0.02);
    }
    item->stopPlayback();
}

TEST_F(MovieItemGLTest, TheProjectsStatusDrivesThePlayerAndLosingTheProjectStopsIt)
{
    KVRCGMovieItem::setShouldLoadThumbnail(false);
    const auto item = readyItem();
    ASSERT_FALSE(item->isReadyForPlayback());

    // The calls below form one chain, each starting from the status the previous one ended in.
    // What is checked is the status requested of the player, so no picture has to be decoded
    // first.
    item->projectChangedFromStatus(KVRPlaybackStatusPaused, KVRPlaybackStatusPlaying);
    EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusPlaying) << "not yet ready: started";

    item->projectChangedFromStatus(KVRPlaybackStatusPlaying, KVRPlaybackStatusPaused);
    EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusPaused);

    item->projectChangedFromStatus(KVRPlaybackStatusPaused, KVRPlaybackStatusStopped);
    EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusPaused) << "stopped, then prepared for the next start";
    EXPECT_FALSE(item->isReadyForPlayback());

    // The flag is set by hand to reach the branch for an item that is already prepared. The stop
    // above had cleared it, and without this line the start would take the same path as the first
    // one.
    item->setIsReadyForPlayback(true);
    item->projectChangedFromStatus(KVRPlaybackStatusStopped, KVRPlaybackStatusPlaying);
    EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusPlaying) << "ready: played";

    // An empty pointer takes the project away. The player must stop, and the item must be armed
    // again and no longer ready, so that it can start afresh in another project.
    item->setCGProject({});
    EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusStopped);
    EXPECT_TRUE(item->shouldReturnNextItem());
    EXPECT_FALSE(item->isReadyForPlayback());
}

TEST_F(MovieItemGLTest, AThumbnailRenderingDrawsTheMiddleFrameFromTheClippingTextureWithoutPullingFrames)
{
    const auto item = readyItem();
    // This test leaves thumbnail loading on, and the still frame arrives some time after the
    // information, so it needs a wait of its own.
    ASSERT_TRUE(spinUntil([&] { return item->movieClippingTexture() != nullptr; }, 30s)) << "no still frame";

    ItemRenderHarness harness(s_context, QSize(320, 240));
    harness.graphicContext().setIsThumbnailContext(true);
    const QImage picture = harness.frame({item}, 0.0);
    EXPECT_EQ(item->movieClippingTexture()->state(), KVRTextureState::Uploaded);
    EXPECT_FALSE(item->requestNextFrame());
    // No current item means that no clip was queued: the picture came from the still frame alone.
    EXPECT_EQ(item->queuePlayer()->currentItem(), nullptr);

    // The frame's number from its two halves' grey (32 + 12 x digit in
    // video range, read back as full-range RGB).
    auto digit = [&](double x) {
        const int grey = qGreen(harness.at(picture, x, 120));
        const double luma = grey * 219.0 / 255.0 + 16.0;
        return int(std::lround((luma - 32.0) / 12.0));
    };
    // Frame 50 is 2 + 16 x 3, so the left half has luma 56 and the right half 68. Luma 56 is read
    // back as grey 47, which gives 56.4 and rounds to digit 2. A digit step is about 14 grey
    // levels, so small rounding errors do not change the result. The points 80 and 240 are the
    // centres of the two halves.
    const int index = digit(80) + 16 * digit(240);
    EXPECT_NEAR(index, 50, 1) << "left " << qGreen(harness.at(picture, 80, 120)) << " right "
                              << qGreen(harness.at(picture, 240, 120));
    item->stopPlayback();
}

TEST_F(MovieItemGLTest, PlayingTheIndexClipShowsEveryFrameOnceInOrder)
{
    KVRCGMovieItem::setShouldLoadThumbnail(false);
    const auto item = readyItem();
    ASSERT_EQ(item->validityStatus(), 1u);
    // The compositor gives the player its output format.
    item->queuePlayer()->setOutputDisplayMode(project->displayModeForMovies());
    ItemRenderHarness harness(s_context, QSize(320, 240));

    item->prepare();
    bool ready = false;
    harness.frameUntil({item}, 0.0, [&] { return item->isReadyForPlayback(); }, &ready);
    ASSERT_TRUE(ready) << "the clip never became ready";
    item->resumePlayback();

    auto digit = [&](const QImage &picture, double x) {
        const double luma = qGreen(harness.at(picture, x, 120)) * 219.0 / 255.0 + 16.0;
        return int(std::lround((luma - 32.0) / 12.0));
    };
    // The harness steps the output and has no deadline: each pull waits for
    // the player's queue and for the clip's next picture. A real-time output
    // repeats the last picture when decoding runs late, which a loaded
    // machine or a sanitizer build would make of this loop's pace.
    const auto player = item->queuePlayer();
    player->setPullsOnRealTimeClock(false);
    // The current item is looked at on the player's own queue, where the player works with it.
    // Without a current item the answer is true, so the wait cannot hang when there is nothing to
    // decode.
    const auto nextPictureDecoded = [&] {
        bool decoded = true;
        player->queuePlayerDispatchQueue()->sync([&] {
            if (const auto current = player->currentItem())
                decoded = current->hasPictureToShow();
        });
        return decoded;
    };
    std::vector<int> shown;
    // The limit of 140 pulls leaves 40 to spare over the clip's 100 frames, so a clip that never
    // reaches frame 99 ends the loop and fails below instead of running on.
    for (int frame = 0; frame < 140 && (shown.empty() || shown.back() < 99); ++frame) {
        if (player->playbackStatus() == KVRPlaybackStatusPlaying) {
            ASSERT_TRUE(spinUntil(nextPictureDecoded, 30s)) << "the clip's next picture never came";
        }
        const QImage picture = harness.frame({item}, 0.0);
        if (!item->shouldRender())
            continue;
        const int index = digit(picture, 80) + 16 * digit(picture, 240);
        // Pictures drawn before playing begins are left out, since they show the cued frame. Once
        // one has been recorded, later ones count even if the player has left the playing status,
        // so the last frame is not lost.
        if (item->queuePlayer()->playbackStatus() == KVRPlaybackStatusPlaying || !shown.empty())
            shown.push_back(index);
    }
    ASSERT_FALSE(shown.empty()) << "nothing played";
    ASSERT_EQ(shown.back(), 99) << "the clip did not play to its end";
    EXPECT_LE(shown.front(), 1) << "playing started at the first frame (or the one after the cued one)";
    // From the first frame shown while playing, each frame is the next one.
    for (size_t i = 1; i < shown.size(); ++i) {
        if (shown[i] == 99 && shown[i - 1] == 99)
            break; // the last frame held at the end
        EXPECT_EQ(shown[i], shown[i - 1] + 1) << "at pull " << i;
    }
    item->stopPlayback();
}
