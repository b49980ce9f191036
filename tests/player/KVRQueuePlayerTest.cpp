/*
 * Drives a real queue player from the main thread, with a test data source handing it clips and a
 * recording delegate noting what it reports, and checks what is queued, on air, requested and
 * logged. Most tests append clips or a nil answer, call startPlayback, wait for a request, report
 * or picture, then act and look again. A requested status is set at once or on the player's queue,
 * while the playback status is read after a pull has applied it. Pulls are made with the shared GL
 * context held, and the player's inner state is mostly read through onQueue, which runs a block on
 * the player's queue and returns when it has finished.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "QueuePlayerTestSupport.h"
#include "platform/DispatchSemaphore.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QRegularExpression>

#include <thread>

using namespace queueplayertest;
namespace Key = KVRItemDictionary;

namespace {

// The tests play the renderer on the main thread: they hold the shared GL
// context while they pull, and run the main queue to hear what the player
// reports there.
class KVRQueuePlayerTest : public ::testing::Test
{
protected:
    // One context serves every test of the suite, so a test that pulls pictures has to let its GL
    // names go before the next one.
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    // Released here rather than left to static destruction at the end of the program.
    static void TearDownTestSuite() { s_context.reset(); }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test pulls on a context
        // that could not be made.
        ASSERT_TRUE(s_context->isValid());
        KVRQueuePlayer::setShouldAutoStartCurrentItem(true);
    }

    // Pulls, the context held for each, until the delegate has heard of a
    // clip's start (at most 30 s); the main queue runs between the pulls.
    static void pullUntilAClipStarts(PlayerUnderTest &test)
    {
        // Reaching the deadline is not reported here: the loop simply ends, and the caller has to
        // check that a start was recorded.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (test.delegate->callsStartingWith(QStringLiteral("start:")).isEmpty()
               && std::chrono::steady_clock::now() < deadline) {
            {
                // The lock covers the pull alone. It is let go before the main queue runs, so
                // blocks delivered there find the context free.
                std::lock_guard locked(*s_context);
                pull(*test.player);
            }
            vantelo::test::spinFor(std::chrono::milliseconds(5));
        }
    }
    // One more pull, which applies the status requested, then the context's
    // GL names let go.
    static void pullOnceAndCleanUp(PlayerUnderTest &test)
    {
        std::lock_guard locked(*s_context);
        pull(*test.player);
        s_context->cleanup();
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
};
// The static member needs this one definition outside the class; it stays null until
// SetUpTestSuite fills it.
std::shared_ptr<KVROpenGLContext> KVRQueuePlayerTest::s_context;

// Messages logged to be shown, as "<level>|<text>".
class ShownMessages : public KVRLogControllerDelegate
{
public:
    // The controller keeps a bare pointer to this object, so the object must outlive whatever may
    // still log; tests declare it before the player for that reason. The destructor sets the
    // delegate to null and does not bring back an earlier one.
    ShownMessages() { KVRLogController::sharedLogController().setLogDelegate(this); }
    ~ShownMessages() override { KVRLogController::sharedLogController().setLogDelegate(nullptr); }
    void displayLogMessage(const QString &message, int32_t level) override
    {
        std::lock_guard lock(m_mutex);
        // The level goes in first and the message last, so a percent marker inside the message is
        // not taken for a placeholder. Level 1 with "x.mov is invalid" gives "1|x.mov is invalid".
        m_shown.append(QStringLiteral("%1|%2").arg(level).arg(message));
    }
    QStringList shown() const
    {
        // The same mutex guards the append, so the list can be copied while another thread logs.
        // The caller gets its own copy and needs no lock afterwards.
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    // Mutable because shown() is const and still has to lock it.
    mutable std::mutex m_mutex;
    QStringList m_shown;
};

// Pulls (the caller holds the context) until one hands a texture out; that
// pull, or the last one tried.
Pulled pullUntilAnswered(KVRQueuePlayer &player, int32_t field = 0,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Returned as it stands, without an answer or a texture, if the deadline passes before the
    // first pull.
    Pulled pulled;
    while (std::chrono::steady_clock::now() < deadline) {
        pulled = pull(player, field);
        // Both are asked for: an answer without a texture is no picture, and the loop goes on.
        if (pulled.answer && pulled.texture)
            return pulled;
        // This only sleeps: the caller keeps the context and the main queue does not run, unlike
        // in pullUntilAClipStarts.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pulled;
}

} // namespace

// ---- status texts and labels ------------------------------------------------------------

TEST(KVRQueuePlayerStatus, TextsOfEachStatusAndTheStatusOfEachText)
{
    // Statuses 0 to 6 survive the trip to text and back. A number without a text, such as 7, gives
    // the "Missing description" sentence, which parses as 0 and so does not come back as 7.
    struct Case
    {
        int32_t status;
        QString text;
        int32_t parsed; // playbackStatusFromString(text)
    };
    const Case cases[] = {
        {0, QStringLiteral("Stopped"), 0},
        {1, QStringLiteral("Waiting"), 1},
        {2, QStringLiteral("Playing"), 2},
        {3, QStringLiteral("Paused"), 3},
        {4, QStringLiteral("Holding Last Frame"), 4},
        {5, QStringLiteral("Holding First Frame"), 5},
        {6, QStringLiteral("Stopping"), 6},
        {7, QStringLiteral("Missing description for Playback status: 7"), 0},
        {-1, QStringLiteral("Missing description for Playback status: -1"), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KVRQueuePlayer::stringFromPlaybackStatus(c.status), c.text);
        EXPECT_EQ(KVRQueuePlayer::playbackStatusFromString(c.text), c.parsed) << c.text.toStdString();
    }
    // The match is exact: "playing" fails on its case and "Playing " on its trailing space, and
    // both give 0, the same value as Stopped.
    for (const char *other : {"playing", "", "Playing ", "Hold Last Frame"})
        EXPECT_EQ(KVRQueuePlayer::playbackStatusFromString(QString::fromLatin1(other)), 0) << other;
}

TEST(KVRQueuePlayerStatus, PlayersOfOneNameGetQueuesOfTheirOwnNumberedByCreation)
{
    const auto first = std::make_shared<KVRQueuePlayer>(QStringLiteral("MainQueue"));
    const auto second = std::make_shared<KVRQueuePlayer>(QStringLiteral("MainQueue"));
    // Anchored at both ends, so the label may hold nothing besides the prefix, the captured number
    // and the name.
    const QRegularExpression label(QStringLiteral("^com\\.kelvramedia\\.(\\d+)_MainQueue$"));
    const auto firstMatch = label.match(first->queuePlayerDispatchQueue()->label());
    const auto secondMatch = label.match(second->queuePlayerDispatchQueue()->label());
    ASSERT_TRUE(firstMatch.hasMatch()) << first->queuePlayerDispatchQueue()->label().toStdString();
    ASSERT_TRUE(secondMatch.hasMatch()) << second->queuePlayerDispatchQueue()->label().toStdString();
    // Only the difference is checked, because the numbers themselves depend on how many players
    // the process made earlier: a first player numbered 4 must be followed by 5. No other player
    // may be created between the two.
    EXPECT_EQ(secondMatch.captured(1).toInt(), firstMatch.captured(1).toInt() + 1);
    EXPECT_NE(first->queuePlayerDispatchQueue(), second->queuePlayerDispatchQueue());
    // Clips report to the player on its own queue, so their reports take turns with the player's
    // other blocks there.
    EXPECT_EQ(first->playerItemDelegateDispatchQueue(), first->queuePlayerDispatchQueue());

    // As made: nothing queued, stopped, the plain texture shader, no scrub.
    EXPECT_EQ(first->playbackStatus(), KVRPlaybackStatusStopped);
    EXPECT_EQ(first->requestedPlaybackStatus(), KVRPlaybackStatusStopped);
    EXPECT_EQ(first->lastReturnedShader(), uint64_t(KVRShaderTexture));
    EXPECT_FALSE(first->lastReturnedTexture());
    EXPECT_LT(first->requestedScrubTime(), 0);
    EXPECT_FALSE(first->preventFromNilCurrentItem());
    EXPECT_TRUE(first->itemsArray().isEmpty());
    EXPECT_FALSE(first->currentItem());
}

// ---- asking the data source -------------------------------------------------------------

TEST_F(KVRQueuePlayerTest, StartPlaybackOnAnEmptyQueueAsksOnceAndANilAnswerChangesNothing)
{
    vantelo::test::TechnicalLogWindow log;
    PlayerUnderTest test(s_context, output576p25());
    test.dataSource->appendNone();
    test.player->startPlayback();
    // An empty block is a barrier: once it has run, the blocks queued before it are done and the
    // request count is settled.
    test.onQueue([] {});
    ASSERT_EQ(test.dataSource->requestCount(), 1);
    const auto request = test.dataSource->requests().first();
    EXPECT_FALSE(request.becauseOfError);
    EXPECT_TRUE(request.onPlayersQueue);
    EXPECT_TRUE(test.player->itemsArray().isEmpty());
    EXPECT_EQ(test.player->requestedPlaybackStatus(), KVRPlaybackStatusPlaying);

    // Pulls find nothing to play and ask nothing more; the status stays.
    {
        std::unique_lock renderer(*s_context);
        for (int i = 0; i < 3; ++i) {
            const Pulled pulled = pull(*test.player);
            EXPECT_FALSE(pulled.answer);
            EXPECT_FALSE(pulled.texture);
            // Even without a picture the pull fills in the frame, here the whole 720 by 576
            // output.
            EXPECT_TRUE(sameRectExactly(pulled.frame, QRectF(0, 0, 720, 576)));
        }
    }
    // Still the one request from startPlayback: after a nil answer, pulling on the empty queue
    // must not ask again each time.
    EXPECT_EQ(test.dataSource->requestCount(), 1);
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusStopped);
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("There is nothing left to play in Playlist or Schedule")));
}

TEST_F(KVRQueuePlayerTest, NothingIsAskedForWhileStoppedIsRequested)
{
    PlayerUnderTest test(s_context, output576p25());
    // A clip stands ready, so a count of 0 requests below means that the player did not ask, not
    // that there was nothing to get.
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    testing::internal::CaptureStderr();
    test.player->forceSwitchToNextItem();
    test.player->forceNextItemRequest();
    // Waits for both calls' work on the queue before the capture ends, so that their log lines are
    // caught and the count of requests is final.
    test.onQueue([] {});
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test.dataSource->requestCount(), 0);
    EXPECT_TRUE(test.player->itemsArray().isEmpty());
    std::size_t lines = 0;
    // Counts the occurrences: each search starts one character past the start of the last hit. Two
    // calls were made, each logging its own refusal, hence 2.
    for (std::size_t at = 0; (at = console.find("No need to request next item as requested status is set to stopped", at))
         != std::string::npos;
         ++at)
        ++lines;
    EXPECT_EQ(lines, 2u) << console;
}

TEST_F(KVRQueuePlayerTest, ANilAnswerAfterAnInvalidClipStillDropsTheClipAndTheRequestSaysWhy)
{
    // Made before the player and so destroyed after it: the log delegate is still there for
    // anything the player logs while it goes.
    ShownMessages shown;
    PlayerUnderTest test(s_context, output576p25());
    test.dataSource->append(clipFor(QStringLiteral("no_such_clip.mov"), test.mode));
    test.dataSource->appendNone();
    test.player->startPlayback();
    // The clip proves invalid when its session initialises: the player asks
    // for the next one, which says so.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return test.dataSource->requestCount() == 2; }, std::chrono::seconds(30)));
    // The request is counted before its nil answer has been dealt with; the barrier lets that
    // block finish, so the clip's removal can be checked.
    test.onQueue([] {});
    const auto requests = test.dataSource->requests();
    EXPECT_FALSE(requests.at(0).becauseOfError);
    EXPECT_TRUE(requests.at(1).becauseOfError);
    EXPECT_TRUE(test.player->itemsArray().isEmpty()) << "the invalid clip is dropped all the same";
    test.onQueue([&] {
        EXPECT_TRUE(test.player->initializingItems().isEmpty());
        EXPECT_TRUE(test.player->currentReadingItems().isEmpty());
        EXPECT_FALSE(test.player->forceSwitchItem()) << "an invalid clip is no clip to switch to";
    });
    // The message may arrive later than the clip's removal, so it is waited for, not read once.
    EXPECT_TRUE(vantelo::test::spinUntil(
        [&] { return shown.shown().contains(QStringLiteral("1|no_such_clip.mov is invalid")); }))
        << shown.shown().join('\n').toStdString();
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusStopped);
    // One report when the clip is queued and one when it is dropped; the nil answer adds none.
    EXPECT_EQ(test.delegate->callsStartingWith(QStringLiteral("clips:")),
              (QStringList{QStringLiteral("clips:1"), QStringLiteral("clips:0")}));
}

// ---- stopping -----------------------------------------------------------------------------

TEST_F(KVRQueuePlayerTest, StopKeepsThePictureStopPlaybackHoldsALastFrameClipOrClearsTheOthers)
{
    enum class Action { Stop, StopPlayback };
    struct Case
    {
        const char *name;
        Action action;
        int endBehaviour;
        bool currentStays;
        int32_t status;         // after the next pull
        bool pictureStays;      // the next pulls hand out the last picture
        int32_t queuedAfter;    // items left in the queue
    };
    // In the second case the clip leaves the queue, 0 items left, and yet remains the current
    // item, so its last frame can be held without a queue entry. In the third both go. After a
    // plain stop the clip stays in both places.
    const Case cases[] = {
        {"stop: the last picture stays on air, status Stopped", Action::Stop, 0, true, KVRPlaybackStatusStopped, true, 1},
        {"stopPlayback of a clip holding its last frame", Action::StopPlayback, 1, true,
         KVRPlaybackStatusHoldingLastFrame, true, 0},
        {"stopPlayback of any other clip", Action::StopPlayback, 0, false, KVRPlaybackStatusStopped, false, 0},
    };
    // Declared before the reader, so the reader is destroyed first, while this lock is still held.
    // It is let go for the loop and taken again after it; inside the loop lock_guard locks and
    // unlocks this same object, which leaves it free for that last lock().
    std::unique_lock renderer(*s_context);
    FrameNumberReader reader(QSize(720, 576));
    renderer.unlock();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerUnderTest test(s_context, output576p25());
        test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode,
                                        {{Key::itemEndBehaviour, c.endBehaviour}}));
        test.player->startPlayback();
        std::shared_ptr<KVROpenGLTexture> last;
        double lastNumber = -1;
        std::shared_ptr<KVRPlayerItem> item;
        {
            std::lock_guard locked(renderer);
            ASSERT_TRUE(pullUntilAnswered(*test.player).answer);
            // Three pulls beyond the first picture, so the one remembered comes from a clip
            // already running and not from its start.
            for (int i = 0; i < 3; ++i)
                last = pull(*test.player).texture;
            ASSERT_TRUE(last);
            // The frame number is read out of the picture before the stop, to be compared with
            // what is handed out after it.
            lastNumber = reader.read(*last, KVRShaderYuv2rgb3D).evenLines;
            item = test.player->currentItem();
        }
        ASSERT_TRUE(item);
        if (c.action == Action::Stop) {
            test.player->stop();
        } else {
            // True means that the stop ran within the time stopPlayback is ready to wait, so its
            // effects can be checked straight away.
            EXPECT_TRUE(test.player->stopPlayback());
            test.onQueue([&] {
                // For a clip that holds its last frame, the requested status itself becomes
                // HoldingLastFrame, not Stopped.
                EXPECT_EQ(test.player->requestedPlaybackStatus(), c.status);
                EXPECT_TRUE(test.player->currentReadingItems().isEmpty());
                // Applies only to the clip that stays current: it must be cancelled although its
                // picture remains on air. The next line in turn applies only to the cleared clip,
                // which must leave no clip for the next frame.
                EXPECT_TRUE(item->canceled() || !c.currentStays);
                EXPECT_FALSE(test.player->itemForNextFrame() && !c.currentStays);
                EXPECT_FALSE(test.player->forceSwitchItem());
            });
        }
        EXPECT_EQ(test.player->currentItem() == item, c.currentStays);
        EXPECT_EQ(test.player->itemsArray().size(), c.queuedAfter);
        {
            std::lock_guard locked(renderer);
            // The first pull applies the status; the other four show that it lasts and that the
            // picture does not come or go.
            for (int i = 0; i < 5; ++i) {
                const Pulled pulled = pull(*test.player);
                EXPECT_EQ(pulled.answer, c.pictureStays);
                if (c.pictureStays) {
                    EXPECT_EQ(pulled.texture, last);
                    // The same texture object could have been drawn over, so the number in it is
                    // read again. A neighbouring frame would be off by 1, far outside 0.2.
                    EXPECT_NEAR(reader.read(*pulled.texture, pulled.shader).evenLines, lastNumber, 0.2);
                }
                EXPECT_EQ(test.player->playbackStatus(), c.status);
            }
            s_context->cleanup();
        }
        // Checked before the pulls and again after them, since a pull can change the current item.
        EXPECT_EQ(test.player->currentItem() == item, c.currentStays);
    }
    // The reader goes with the context current.
    renderer.lock();
}

// An operator's stop that lands as a clip starts (a join, a loop's next
// pass): the clip's own start must not turn playing back on after it.
TEST_F(KVRQueuePlayerTest, AStopAskedForAsAClipStartsIsNotUndoneByThatStart)
{
    PlayerUnderTest test(s_context, output576p25());
    // Runs inside the start itself, on the player's queue. stop() can be called there, whereas
    // stopPlayback() waits for that queue and is refused on it.
    test.delegate->onStart = [](KVRQueuePlayer &player) { player.stop(); };
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.player->startPlayback();
    pullUntilAClipStarts(test);
    // Also catches a timeout in the helper, which would otherwise let the checks below pass
    // without any clip having started.
    ASSERT_EQ(test.delegate->callsStartingWith(QStringLiteral("start:")).size(), 1) << "the clip did not start";
    // Read on the queue, so that anything the start had queued before this has already run.
    test.onQueue([&] { EXPECT_EQ(test.player->requestedPlaybackStatus(), KVRPlaybackStatusStopped); });
    pullOnceAndCleanUp(test);
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusStopped);
}

// The engine's stop, asked for from another thread while the pull starts a
// clip (a loop's next pass taken just before the operator's stop reaches the
// queue): its block runs before the start's own queued Playing, which must
// not undo it. The stop is seen through: Stopped, nothing on air.
TEST_F(KVRQueuePlayerTest, AnEnginesStopQueuedAsAClipStartsIsNotUndoneByThatStart)
{
    PlayerUnderTest test(s_context, output576p25());
    std::thread stopping;
    platform::DispatchSemaphore asking(0);
    test.delegate->onStart = [&](KVRQueuePlayer &player) {
        // Only the first start makes the thread: assigning to a std::thread that is still joinable
        // ends the program.
        if (stopping.joinable())
            return;
        // A thread of its own is needed because stopPlayback waits for the player's queue, which
        // is busy running this very callback.
        stopping = std::thread([&] {
            asking.signal();
            player.stopPlayback();
        });
        // The stop's block is queued behind this start before the start
        // queues its Playing (a later one would only make the test pass).
        asking.wait();
        // The signal comes just before stopPlayback is called, not after its block is queued, so
        // this pause covers the gap. At 200 ms it stays well within the one second that
        // stopPlayback waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    };
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.player->startPlayback();
    pullUntilAClipStarts(test);
    // The start is recorded before its callback makes the thread: read on
    // the player's queue, once that callback has returned.
    const bool stopMade = test.onQueue([&] { return stopping.joinable(); });
    // Returning here is harmless for the thread object: the check fails only when no thread was
    // made, so none is destroyed unjoined.
    ASSERT_TRUE(stopMade) << "the clip did not start";
    // Joined off the player's queue, which must be free for the stop's block to run and the thread
    // to end.
    stopping.join();
    test.onQueue([&] {
        EXPECT_EQ(test.player->requestedPlaybackStatus(), KVRPlaybackStatusStopped);
        EXPECT_FALSE(test.player->currentItem());
    });
    pullOnceAndCleanUp(test);
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusStopped);
}

// A block that holds the player's queue past the limit: stopPlayback gives up
// waiting (logged), and its stop still runs once the queue frees.
TEST_F(KVRQueuePlayerTest, StopPlaybackBehindABusyQueueGivesUpAfterASecondAndStillStops)
{
    vantelo::test::TechnicalLogWindow log;
    PlayerUnderTest test(s_context, output576p25(), QStringLiteral("Busy"));
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.player->startPlayback();
    ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready:index_576p25.mov")));
    ASSERT_EQ(test.player->itemsArray().size(), 1);

    platform::DispatchSemaphore holding(0);
    platform::DispatchSemaphore release(0);
    // The block takes the semaphores by reference, so it must have finished before they go out of
    // scope; the onQueue call after release.signal() sees to that.
    test.player->queuePlayerDispatchQueue()->async([&] {
        holding.signal();
        release.wait();
    });
    // The clock starts only once the block is known to occupy the queue; otherwise the stop could
    // get in before it.
    holding.wait();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(test.player->stopPlayback());
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, KVRQueuePlayer::kStopPlaybackWaitLimit);
    // With the limit at 1 s, the call has to return between 1 s and 1.5 s after it was made.
    EXPECT_LT(waited, KVRQueuePlayer::kStopPlaybackWaitLimit + std::chrono::milliseconds(500));
    // itemsArray() answers while the queue is held, so it does not wait for it; an onQueue call
    // here would never return.
    EXPECT_EQ(test.player->itemsArray().size(), 1) << "not stopped yet";

    // Must come before the next onQueue, which would otherwise wait behind the held block for
    // ever.
    release.signal();
    test.onQueue([&] {
        EXPECT_TRUE(test.player->items().isEmpty()) << "the stop ran when the queue freed";
        EXPECT_FALSE(test.player->forceSwitchItem());
        EXPECT_FALSE(test.player->itemForNextFrame());
        EXPECT_EQ(test.player->requestedPlaybackStatus(), KVRPlaybackStatusStopped);
    });
    const QString lines = log.linesSoFar();
    // Exactly once: the stop that runs late must not log the wait a second time.
    EXPECT_EQ(lines.count(QStringLiteral("QueuePlayer 'Busy': stopPlayback waited 1 s for the player's queue; the stop "
                                         "stays queued")),
              1)
        << qPrintable(lines);
}

TEST_F(KVRQueuePlayerTest, RemoveAllItemsOfAnEmptyQueueOnlyReportsAnEmptyList)
{
    PlayerUnderTest test(s_context, output576p25());
    test.onQueue([&] { test.player->removeAllItems(); });
    // The whole list of calls is compared, so the one report of 0 clips must come with no other
    // call to the delegate.
    EXPECT_EQ(test.delegate->calls(), QStringList{QStringLiteral("clips:0")});
    EXPECT_TRUE(test.delegate->allOnTheirThreads());
}

// ---- the queue -----------------------------------------------------------------------------

TEST_F(KVRQueuePlayerTest, QueueLookupsAndTheDetailedDescription)
{
    PlayerUnderTest test(s_context, output576p25(), QStringLiteral("Lookups"));
    // Live events name no file here, so the lookups need no media. A duration of 1000 in a scale
    // of 25000 is 0.04 s, or 25 frames a second.
    for (const char *name : {"A", "B", "C"})
        test.dataSource->append({{Key::itemIsLiveEvent, true}, {Key::itemDisplayName, QString::fromLatin1(name)},
                                 {Key::itemTimeScale, 25000}, {Key::itemFrameDuration, 1000}});
    // The heading says "Item:" for this empty queue and "Items:" for the three clips further down,
    // with the names indented and parted by commas.
    EXPECT_EQ(test.player->detailedDescription(),
              test.player->description() + QStringLiteral(" Lookups \nQueuePlayer Item:\n(\n)"));
    test.player->pause(); // anything but Stopped lets the player ask
    test.onQueue([&] {
        KVRQueuePlayer &player = *test.player;
        // The true lets a lookup ask the data source for a clip not yet queued; false only looks.
        // Index 0 of the empty queue asks for A, the next after A asks for B and index 2 asks for
        // C: three requests.
        const auto a = player.itemAtIndex(0, true);
        const auto b = player.nextItemAfterItem(a.get(), true);
        const auto c = player.itemAtIndex(2, true);
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(player.items(), (QList<std::shared_ptr<KVRPlayerItem>>{a, b, c}));
        EXPECT_EQ(a->delegate().get(), &player);

        EXPECT_EQ(player.indexOfItem(b.get()), 1);
        EXPECT_EQ(player.indexOfItem(nullptr), KVRQueuePlayer::kNotFound);
        EXPECT_FALSE(player.itemAtIndex(3, false));
        EXPECT_FALSE(player.itemAtIndex(-1, false));
        // With no item given, the next one is the first in the queue, yet
        // hasItemAfterItem(nullptr) below is false: the two treat null differently.
        EXPECT_EQ(player.nextItemAfterItem(nullptr, false), a);
        EXPECT_EQ(player.nextItemAfterItem(b.get(), false), c);
        EXPECT_FALSE(player.nextItemAfterItem(c.get(), false));
        EXPECT_TRUE(player.hasItemAfterItem(b.get()));
        EXPECT_FALSE(player.hasItemAfterItem(c.get()));
        EXPECT_FALSE(player.hasItemAfterItem(nullptr));

        // Cancelled clips are skipped; from the start for an item not queued.
        EXPECT_EQ(player.firstValidItemAfterItemInItems(a.get()), b);
        EXPECT_EQ(player.firstValidItemAfterItemInItems(nullptr), a);
        // Cancels B but leaves it in the queue: it is still listed in the description below, and
        // only the lookups for valid clips pass over it.
        b->stopReadingAndDecodingFrames();
        EXPECT_EQ(player.firstValidItemAfterItemInItems(a.get()), c);
        EXPECT_TRUE(player.isItemFirstValidItemAfterItem(c.get(), a.get()));
        EXPECT_FALSE(player.isItemFirstValidItemAfterItem(b.get(), a.get()));
        EXPECT_FALSE(player.firstValidItemAfterItemInItems(c.get()));

        // One clip reads at a time: the live events never read everything,
        // so only the first one was started.
        EXPECT_EQ(a->requestedItemState(), KVRPlayerItemStateReading);
        EXPECT_EQ(c->requestedItemState(), KVRPlayerItemStateInitialized);
    });
    // The lookups made with false, those beyond the ends included, have added nothing to the three
    // requests.
    EXPECT_EQ(test.dataSource->requestCount(), 3);
    EXPECT_EQ(test.player->detailedDescription(),
              test.player->description()
                  + QStringLiteral(" Lookups \nQueuePlayer Items:\n(\n    A,\n    B,\n    C\n)"));
    test.onQueue([&] {
        // This shared pointer keeps B alive after its removal, so its cleared delegate can be
        // checked.
        const auto b = test.player->itemAtIndex(1, false);
        test.player->removeItem(b);
        EXPECT_FALSE(b->delegate()) << "a removed item reports nothing more";
        test.player->removeAllItems();
    });
    // Up by one for each clip asked for, down to 2 as B goes, then straight to 0: removeAllItems
    // reports once, not once for each clip.
    EXPECT_EQ(test.delegate->callsStartingWith(QStringLiteral("clips:")),
              (QStringList{QStringLiteral("clips:1"), QStringLiteral("clips:2"), QStringLiteral("clips:3"),
                           QStringLiteral("clips:2"), QStringLiteral("clips:0")}));
    EXPECT_TRUE(test.delegate->allOnTheirThreads());
}

TEST_F(KVRQueuePlayerTest, PerformanceRatiosAreNoughtWithoutAnOutputRate)
{
    struct Case
    {
        const char *name;
        std::shared_ptr<const KVRDeviceDisplayMode> mode;
        bool measured;
    };
    // A missing mode, a zero duration or a zero scale gives no frame length to measure against,
    // and the ratio must then be exactly 0. The last case has one: 1000 / 25000 = 0.04 s.
    const Case cases[] = {
        {"no output format", nullptr, false},
        {"no frame duration", outputMode(0, 25000, 720, 576, KVRFieldDominanceProgressive), false},
        {"no time scale", outputMode(1000, 0, 720, 576, KVRFieldDominanceProgressive), false},
        {"25 frames a second", output576p25(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerUnderTest test(s_context, output576p25());
        test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
        test.player->startPlayback();
        // Every frame decoded: the session's counters hold the work.
        ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready:index_576p25.mov")));
        ASSERT_TRUE(vantelo::test::spinUntil(
            [&] {
                return test.onQueue([&] {
                    const auto items = test.player->items();
                    return !items.isEmpty() && items.first()->itemState() >= KVRPlayerItemStateFinishedDecoding;
                });
            },
            std::chrono::seconds(30)));
        // Set only after decoding has finished, so in each case the counters hold work and a ratio
        // of 0 comes from the mode, not from an idle session.
        test.player->setOutputDisplayMode(c.mode);
        const double decompression = test.player->decompressionPerformanceRatio();
        const double disk = test.player->diskPerformanceRatio();
        if (c.measured) {
            EXPECT_GT(decompression, 0.0);
            EXPECT_TRUE(std::isfinite(decompression));
            // The disk ratio may be 0 but must be finite, while the decompression ratio must be
            // above 0, as frames were surely decoded.
            EXPECT_TRUE(std::isfinite(disk));
            EXPECT_GE(disk, 0.0);
            // The counters start again once read: nothing decoded since.
            EXPECT_EQ(test.player->decompressionPerformanceRatio(), 0.0);
        } else {
            EXPECT_EQ(decompression, 0.0);
            EXPECT_EQ(disk, 0.0);
        }
    }
}

// ---- refusals --------------------------------------------------------------------------------

#ifdef QT_NO_DEBUG
// Called on the player's own queue, the operations that wait for it are
// refused instead of waiting for themselves (debug builds assert).
TEST_F(KVRQueuePlayerTest, OperationsThatWaitForTheQueueAreRefusedOnIt)
{
    PlayerUnderTest test(s_context, output576p25());
    testing::internal::CaptureStderr();
    // Timed because a call that waited would give itself away: stopPlayback alone would take its
    // full second, twice the 500 ms allowed.
    const auto started = std::chrono::steady_clock::now();
    test.onQueue([&] {
        EXPECT_FALSE(test.player->stopPlayback());
        // Starts out non-null, so the check after the call proves that a refused nextTexture
        // clears the caller's pointer and does not just leave it alone.
        std::shared_ptr<KVROpenGLTexture> texture = std::make_shared<KVROpenGLTexture>();
        EXPECT_FALSE(test.player->nextTexture(&texture, nullptr, nullptr, nullptr));
        EXPECT_FALSE(texture);
        // Starts at 1 for the same reason: a refused nextAudioSamples has to set the size to 0.
        uint64_t size = 1;
        EXPECT_FALSE(test.player->nextAudioSamples(1920, &size));
        EXPECT_EQ(size, 0u);
        EXPECT_FALSE(test.player->nextClosedCaptionSampleBuffer());
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500)) << "nothing waited";
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("stopPlayback refused"), std::string::npos) << console;
    EXPECT_NE(console.find("nextTexture refused"), std::string::npos) << console;
}
#endif
