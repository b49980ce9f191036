#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "QueuePlayerTestSupport.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/DispatchSemaphore.h"
#include "tests/decoding/LiveInputSessionTestSupport.h"
#include "tests/doubles/SessionTestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QScopeGuard>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace queueplayertest;
using namespace std::chrono_literals;
namespace Key = KVRItemDictionary;

namespace {

// The tests play the renderer: they hold the shared GL context while they
// pull (on the main thread unless said otherwise).
class KVRQueuePlayerPullTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite() { s_context.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid());
        KVRQueuePlayer::setShouldAutoStartCurrentItem(true);
    }

    static std::shared_ptr<KVROpenGLContext> s_context;
};
std::shared_ptr<KVROpenGLContext> KVRQueuePlayerPullTest::s_context;

// Pulls until one hands a texture out (at most the timeout).
Pulled pullUntilPicture(KVRQueuePlayer &player, int32_t field = 0, std::chrono::milliseconds timeout = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Pulled pulled;
    while (std::chrono::steady_clock::now() < deadline) {
        pulled = pull(player, field);
        if (pulled.answer && pulled.texture)
            return pulled;
        std::this_thread::sleep_for(5ms);
    }
    return pulled;
}

// Runs the main queue until the queued item at the index has decoded all its
// frames: what follows then depends on the player alone.
bool waitUntilItemDecoded(PlayerUnderTest &test, int32_t index = 0)
{
    return vantelo::test::spinUntil(
        [&] {
            return test.onQueue([&] {
                const auto items = test.player->items();
                return items.size() > index && items.at(index)->itemState() >= KVRPlayerItemStateFinishedDecoding;
            });
        },
        30s);
}

int numberOf(FrameNumberReader &reader, const Pulled &pulled, bool oddLines = false)
{
    if (!pulled.texture)
        return -1;
    const PictureNumbers numbers = reader.read(*pulled.texture, pulled.shader);
    const double number = oddLines ? numbers.oddLines : numbers.evenLines;
    return std::fabs(number - std::round(number)) < 0.2 ? int(std::lround(number)) : -1;
}

std::vector<int> range(int first, int count)
{
    std::vector<int> numbers(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        numbers[std::size_t(i)] = first + i;
    return numbers;
}

} // namespace

// ---- the main road ----------------------------------------------------------------------------

// Two clips whose numbers run on from one to the other, pulled at the output's
// pace as an output pulls: every frame (or field) comes once and in order
// across the change of clip, the change falls between frames, and the audio
// taken with each frame is that frame's own.
TEST_F(KVRQueuePlayerPullTest, TwoClipsJoinWithEveryFrameOrFieldOnceInOrderAndTheirOwnAudio)
{
    struct Case
    {
        const char *name;
        QString first;
        QString second;
        std::shared_ptr<const KVRDeviceDisplayMode> mode;
        bool interlaced;
        int count; // frames or fields
    };
    const Case cases[] = {
        {"progressive clips on a progressive output, frame by frame", QStringLiteral("join_576p25_first.mov"),
         QStringLiteral("join_576p25_second.mov"), output576p25(), false, 50},
        {"interlaced clips on an interlaced output, field by field", QStringLiteral("join_576i25_first.mov"),
         QStringLiteral("join_576i25_second.mov"), output576i25(), true, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerUnderTest test(s_context, c.mode);
        test.dataSource->append(clipFor(c.first, c.mode));
        test.dataSource->append(clipFor(c.second, c.mode));
        test.dataSource->appendNone();
        test.player->startPlayback();
        // Both clips decoded before the output pulls: the join is under test,
        // not whether this machine decodes in real time (a frame not decoded
        // in time is shown again, by design).
        ASSERT_TRUE(waitUntilItemDecoded(test, 0));
        ASSERT_TRUE(waitUntilItemDecoded(test, 1));

        std::vector<int> numbers;      // read from each picture handed out
        std::vector<int> fields;       // the field each came at
        std::vector<int> audio;        // read from each frame's audio
        std::vector<int> audioWanted;  // the frame's own number
        {
            std::unique_lock renderer(*s_context);
            FrameNumberReader reader(QSize(720, 576));
            const auto period = c.interlaced ? 20ms : 40ms;
            auto next = std::chrono::steady_clock::now();
            int frameNumber = -1; // the frame's (its first field's) number
            for (int tick = 0; tick < 600 && int(numbers.size()) < c.count; ++tick) {
                std::this_thread::sleep_until(next);
                next += period;
                const int32_t field = c.interlaced ? (tick % 2 == 0 ? 1 : 2) : 0;
                const Pulled pulled = pull(*test.player, field);
                if (field != 2)
                    frameNumber = -1;
                if (pulled.answer) {
                    ASSERT_TRUE(pulled.texture);
                    // The output's interlacer takes the first field's lines at
                    // field 1 and the second field's at field 2.
                    numbers.push_back(numberOf(reader, pulled, field == 2));
                    fields.push_back(field);
                    if (field != 2)
                        frameNumber = numbers.back();
                }
                // One frame's audio once the whole frame is drawn, as the mixer takes it.
                if (field != 1 && frameNumber >= 0) {
                    audio.push_back(pullAudioNumber(*test.player));
                    audioWanted.push_back(frameNumber);
                }
            }
            s_context->cleanup();
        }
        EXPECT_EQ(numbers, range(0, c.count));
        if (c.interlaced) {
            for (std::size_t i = 0; i < fields.size(); ++i)
                EXPECT_EQ(fields[i], i % 2 == 0 ? 1 : 2) << "picture " << i;
        }
        EXPECT_EQ(audio.size(), std::size_t(c.count / (c.interlaced ? 2 : 1)));
        for (std::size_t i = 0; i < std::min(audio.size(), audioWanted.size()); ++i)
            EXPECT_EQ(audio[i], audioWanted[i]) << "the audio of frame " << audioWanted[i]
                                                << " (-1: mixed or none, -2: silence)";

        // The delegate heard the clips start and stop on the player's queue,
        // the status and readiness on the main thread.
        EXPECT_TRUE(test.delegate->waitFor(QStringLiteral("status:Playing")));
        EXPECT_TRUE(test.delegate->waitFor(QStringLiteral("ready:") + c.second));
        QStringList startsAndStops;
        for (const QString &call : test.delegate->calls()) {
            if (call.startsWith(QStringLiteral("start:")) || call.startsWith(QStringLiteral("stop:")))
                startsAndStops.append(call);
        }
        EXPECT_EQ(startsAndStops.mid(0, 3), (QStringList{QStringLiteral("start:") + c.first,
                                                         QStringLiteral("stop:") + c.first,
                                                         QStringLiteral("start:") + c.second}));
        EXPECT_TRUE(test.delegate->allOnTheirThreads());
        EXPECT_EQ(test.dataSource->requestCount(), 3) << "the two clips, then the end of the list";
    }
}

// ---- switching only between frames --------------------------------------------------------------

TEST_F(KVRQueuePlayerPullTest, AClipReadyBetweenTheFieldsOfAFrameStartsAtTheFirstFieldOfTheNext)
{
    PlayerUnderTest test(s_context, output576i25());
    test.dataSource->append(clipFor(QStringLiteral("index_576i25.mov"), test.mode));
    test.dataSource->appendNone();
    test.player->startPlayback();
    std::unique_lock renderer(*s_context);
    FrameNumberReader reader(QSize(720, 576));

    // The first field: the clip is still being opened.
    EXPECT_FALSE(pull(*test.player, 1).answer);
    // It becomes ready before the second field, which still shows nothing.
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return test.onQueue([&] { return test.player->itemForNextFrame() != nullptr; }); }, 30s));
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusPlaying) << "Playing at once, as requested";
    EXPECT_FALSE(pull(*test.player, 2).answer);
    EXPECT_FALSE(test.player->currentItem()) << "never between the two fields of a frame";
    EXPECT_TRUE(test.delegate->callsStartingWith(QStringLiteral("start:")).isEmpty());

    ASSERT_TRUE(vantelo::test::spinUntil([&] {
        return test.onQueue([&] {
            const auto next = test.player->itemForNextFrame();
            return next && next->itemState() >= KVRPlayerItemStateFinishedDecoding;
        });
    }));
    const Pulled first = pull(*test.player, 1);
    ASSERT_TRUE(first.answer);
    EXPECT_TRUE(test.player->currentItem());
    EXPECT_EQ(test.delegate->callsStartingWith(QStringLiteral("start:")),
              QStringList{QStringLiteral("start:index_576i25.mov")});
    EXPECT_EQ(numberOf(reader, first), 0);
    const Pulled second = pull(*test.player, 2);
    ASSERT_TRUE(second.answer);
    EXPECT_EQ(second.texture, first.texture) << "one decoded frame for both fields";
    EXPECT_EQ(numberOf(reader, second, true), 1);
    EXPECT_TRUE(sameRectExactly(second.frame, QRectF(0, 0, 720, 576)));
    s_context->cleanup();
}

// A stop made after a frame's first field was pulled and before its second
// (the renderer is between the two pulls): the frame stays whole, its second
// field the same picture as its first, and the stop takes the air at the next
// frame. Both ways a stop goes: to black, and to the held last frame.
TEST_F(KVRQueuePlayerPullTest, AStopBetweenTheFieldsOfAFrameTakesEffectAtTheNextFrame)
{
    const struct
    {
        const char *name;
        bool holdLastFrame;
    } cases[] = {{"a stop to black", false}, {"a stop that holds the last frame", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerUnderTest test(s_context, output576i25());
        QVariantMap extra;
        if (c.holdLastFrame)
            extra.insert(Key::itemEndBehaviour, 1);
        test.dataSource->append(clipFor(QStringLiteral("index_576i25.mov"), test.mode, extra));
        test.dataSource->appendNone();
        test.player->startPlayback();
        std::unique_lock renderer(*s_context);
        FrameNumberReader reader(QSize(720, 576));

        const Pulled shown = pullUntilPicture(*test.player, 1);
        ASSERT_TRUE(shown.answer);
        ASSERT_TRUE(pull(*test.player, 2).answer);
        const Pulled first = pull(*test.player, 1);
        ASSERT_TRUE(first.answer && first.texture);
        const int number = numberOf(reader, first);
        ASSERT_GE(number, 0);

        test.player->stopPlayback();
        const Pulled second = pull(*test.player, 2);
        EXPECT_TRUE(second.answer) << "the frame's second field went black";
        EXPECT_EQ(second.texture, first.texture) << "never between the two fields of a frame";
        EXPECT_EQ(numberOf(reader, second, true), number + 1);
        EXPECT_TRUE(sameRectExactly(second.frame, first.frame));

        // The next frame is the stop's.
        const Pulled after = pull(*test.player, 1);
        if (c.holdLastFrame) {
            EXPECT_TRUE(after.answer);
            EXPECT_EQ(after.texture, first.texture) << "the last picture holds";
        } else {
            EXPECT_FALSE(after.answer);
            EXPECT_FALSE(after.texture);
        }
        s_context->cleanup();
    }
}

// The renderer stops pulling after a stop that cut a frame short (its
// second field never comes): the clip kept for that field goes with its
// session once the player hears the pulls have ended, the player living on.
TEST_F(KVRQueuePlayerPullTest, AClipKeptForAFrameCutShortGoesWhenThePullsEnd)
{
    PlayerUnderTest test(s_context, output576i25());
    test.dataSource->append(clipFor(QStringLiteral("index_576i25.mov"), test.mode));
    test.dataSource->appendNone();
    test.player->startPlayback();
    {
        std::unique_lock renderer(*s_context);
        ASSERT_TRUE(pullUntilPicture(*test.player, 1).answer);
        ASSERT_TRUE(pull(*test.player, 2).answer);
        ASSERT_TRUE(pull(*test.player, 1).answer);
    }
    ASSERT_TRUE(test.player->stopPlayback());
    EXPECT_TRUE(test.player->pullsEnded());
    EXPECT_TRUE(test.dataSource->waitUntilAllReleased()) << "the clip of the unfinished frame is still held";
    s_context->cleanup();
}

// ---- the next clip --------------------------------------------------------------------------------

TEST_F(KVRQueuePlayerPullTest, TheNextClipIsAskedForAtTenSecondsLeftOrWhenTheClipHasReadAllIfLater)
{
    struct Case
    {
        const char *name;
        int readAhead; // seconds of the first clip read ahead
        double earliest; // seconds of the first clip left when the second is asked for
        double latest;
    };
    const Case cases[] = {
        {"the first clip has read all before 10 s are left: asked at 10 s", 10, 9.0, 10.0},
        {"the first clip reads its last frames 1 s before its end: asked then", 1, 0.0, 1.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PlayerUnderTest test(s_context, output576p25());
        // What the player holds when it asks: the first clip's time left, and
        // the state of the last clip queued.
        test.dataSource->setHook([](KVRQueuePlayer &player) {
            const auto current = player.currentItem();
            const auto items = player.items();
            return QVariant(QVariantMap{
                {QStringLiteral("left"), current ? current->remainingTime().seconds() : -1.0},
                {QStringLiteral("lastState"), items.isEmpty() ? -1 : items.last()->itemState()},
                {QStringLiteral("lastName"), items.isEmpty() ? QString() : items.last()->displayName()},
            });
        });
        const QString bars = QStringLiteral("bars_160x120_30s.mov");
        test.dataSource->append(clipFor(bars, test.mode, {{Key::itemReadAheadBuffer, c.readAhead}}));
        test.dataSource->append(clipFor(bars, test.mode, {{Key::itemOutPoint, 5.0}, {Key::itemDisplayName, QStringLiteral("five")}}));
        test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
        test.dataSource->appendNone();
        test.player->startPlayback();

        // The thirty seconds, until the five-second clip takes over. As with
        // an output pulling in real time, reading keeps ahead: each pull
        // waits until every clip that reads has filled what the read-ahead
        // allows it (or has read everything).
        const auto readingIsAhead = [&] {
            return test.onQueue([&] {
                for (const auto &item : test.player->items()) {
                    const auto *session = dynamic_cast<KVRDecompressionSession *>(item->decompressionSession().get());
                    if (session && item->itemState() >= KVRPlayerItemStateReading
                        && item->itemState() < KVRPlayerItemStateFinishedReading
                        && session->numberOfFramesBuffered() < session->allowedBufferSize())
                        return false;
                }
                return true;
            });
        };
        // A clip whose turn to read has come but that has not begun yet: its
        // reading is waited for whatever the machine's load (the time-out
        // only ends a hang); the buffers' filling then for up to 2 s, as a
        // real-time output would leave it.
        const auto readingHasBegun = [&] {
            return test.onQueue([&] {
                bool previousReadAll = true;
                for (const auto &item : test.player->items()) {
                    if (previousReadAll && item->itemState() < KVRPlayerItemStateReading)
                        return false;
                    previousReadAll = item->itemState() >= KVRPlayerItemStateFinishedReading;
                }
                return true;
            });
        };
        {
            std::unique_lock renderer(*s_context);
            const auto deadline = std::chrono::steady_clock::now() + 180s;
            while (std::chrono::steady_clock::now() < deadline) {
                const auto begun = std::chrono::steady_clock::now() + 60s;
                while (!readingHasBegun()) {
                    ASSERT_LT(std::chrono::steady_clock::now(), begun) << "a clip's reading never began";
                    std::this_thread::sleep_for(1ms);
                }
                const auto filled = std::chrono::steady_clock::now() + 2s;
                while (std::chrono::steady_clock::now() < filled && !readingIsAhead())
                    std::this_thread::sleep_for(1ms);
                pull(*test.player);
                const auto current = test.player->currentItem();
                if (current && test.onQueue([&] { return current->displayName(); }) == QStringLiteral("five"))
                    break;
            }
            s_context->cleanup();
        }
        const auto requests = test.dataSource->requests();
        ASSERT_GE(requests.size(), 3);
        const QVariantMap second = requests.at(1).note.toMap();
        const QVariantMap third = requests.at(2).note.toMap();
        EXPECT_GE(second.value(QStringLiteral("left")).toDouble(), c.earliest);
        EXPECT_LE(second.value(QStringLiteral("left")).toDouble(), c.latest);
        EXPECT_GE(second.value(QStringLiteral("lastState")).toInt(), KVRPlayerItemStateFinishedReading)
            << "never before the first clip has read everything";
        // The clip after the five-second one once that has read all its
        // frames (as the first clip's share of the read-ahead lets it),
        // while the first clip still plays.
        EXPECT_EQ(third.value(QStringLiteral("lastName")).toString(), QStringLiteral("five"));
        EXPECT_GE(third.value(QStringLiteral("lastState")).toInt(), KVRPlayerItemStateFinishedReading);
        EXPECT_GT(third.value(QStringLiteral("left")).toDouble(), 0.0);
        EXPECT_LE(third.value(QStringLiteral("left")).toDouble(), second.value(QStringLiteral("left")).toDouble());
        // Asked once per clip, not on every frame: the fourth request is the
        // third clip's, answered with the end of the list.
        EXPECT_LE(requests.size(), 4);
        for (const auto &request : requests)
            EXPECT_TRUE(request.onPlayersQueue);
    }
}

// ---- cue, scrub --------------------------------------------------------------------------------------

TEST_F(KVRQueuePlayerPullTest, ACueHoldsItsFirstFrameUntilPlayThenPlaysOnFromItWithNothingLost)
{
    PlayerUnderTest test(s_context, output576p25());
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode, {{Key::itemHoldFirstFrame, true}}));
    test.dataSource->appendNone();
    test.player->startPlayback();
    ASSERT_TRUE(waitUntilItemDecoded(test));
    std::unique_lock renderer(*s_context);
    FrameNumberReader reader(QSize(720, 576));

    const Pulled shown = pullUntilPicture(*test.player);
    ASSERT_TRUE(shown.answer);
    EXPECT_EQ(numberOf(reader, shown), 0);
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusHoldingFirstFrame) << "at once";
    for (int i = 0; i < 100; ++i) {
        const Pulled held = pull(*test.player);
        ASSERT_TRUE(held.answer) << i;
        EXPECT_EQ(held.texture, shown.texture);
        EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusHoldingFirstFrame) << i;
        EXPECT_EQ(pullAudioNumber(*test.player), -1) << "no frame taken, no audio";
    }
    EXPECT_EQ(test.player->requestedPlaybackStatus(), KVRPlaybackStatusHoldingFirstFrame);
    EXPECT_TRUE(test.delegate->waitFor(QStringLiteral("status:Holding First Frame")));

    test.player->play();
    std::vector<int> numbers;
    std::vector<int> audio;
    for (int i = 0; i < 25; ++i) {
        const Pulled played = pull(*test.player);
        ASSERT_TRUE(played.answer) << i;
        numbers.push_back(numberOf(reader, played));
        audio.push_back(pullAudioNumber(*test.player));
    }
    EXPECT_EQ(numbers, range(0, 25)) << "from the frame held, none lost";
    EXPECT_EQ(audio, range(0, 25));
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusPlaying);
    s_context->cleanup();
}

TEST_F(KVRQueuePlayerPullTest, AScrubAskedForWhilePlayingWaitsAndIsCarriedOutAtThePullAfterPause)
{
    PlayerUnderTest test(s_context, output576p25());
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.dataSource->appendNone();
    test.player->startPlayback();
    ASSERT_TRUE(waitUntilItemDecoded(test));
    std::unique_lock renderer(*s_context);
    FrameNumberReader reader(QSize(720, 576));

    const int first = numberOf(reader, pullUntilPicture(*test.player));
    ASSERT_GE(first, 0);
    test.player->setCurrentItemTime(0.6, true);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(numberOf(reader, pull(*test.player)), first + i) << "the scrub waits while playing";
        EXPECT_EQ(test.player->requestedScrubTime(), 0.6);
    }
    test.player->pause();
    pull(*test.player);
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusPaused);
    EXPECT_LT(test.player->requestedScrubTime(), 0) << "carried out at that pull";
    // Paused, the clip shows the frame at 0.6 s once it has it.
    int number = -1;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (number != 15 && std::chrono::steady_clock::now() < deadline) {
        number = numberOf(reader, pull(*test.player));
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(number, 15);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(numberOf(reader, pull(*test.player)), 15) << "and stays on it";
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusPaused);
    s_context->cleanup();
}

// ---- a silent live input --------------------------------------------------------------------------

TEST_F(KVRQueuePlayerPullTest, ALiveInputThatDeliversNothingMakesThePlayerSkipToTheNextClip)
{
    // The session measures silence on the clock the tests set.
    platform::Clock::setFixed(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
    struct RealClock
    {
        ~RealClock() { platform::Clock::setSource({}); }
    } realClockAfterwards;
    vantelo::test::TechnicalLogWindow log;

    const auto input = std::make_shared<livesessiontest::ScriptedDeviceInput>();
    input->mode = output576p25();
    const auto source = std::make_shared<KVRLiveSource>();
    source->setDisplayName(QStringLiteral("Camera"));
    source->setInput(input);

    PlayerUnderTest test(s_context, output576p25());
    // A minute of the input: the next clip is not asked for before 10 s are left.
    test.dataSource->append({{Key::itemIsLiveInput, true}, {Key::itemLiveSource, QVariant::fromValue(source)},
                             {Key::itemDisplayName, QStringLiteral("Camera 1")}, {Key::itemTimeScale, 25000},
                             {Key::itemFrameDuration, 1000}, {Key::itemDuration, 60.0}});
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode));
    test.dataSource->appendNone();
    test.player->startPlayback();
    // Reading: the session takes what the input delivers.
    ASSERT_TRUE(vantelo::test::spinUntil([&] {
        return test.onQueue([&] {
            const auto items = test.player->items();
            return !items.isEmpty() && items.first()->itemState() >= KVRPlayerItemStateReading;
        });
    }));
    const MediaTime frameDuration(1000, 25000);
    for (int64_t i = 0; i < 8; ++i)
        source->inputDidProduceVideoBuffer(livesessiontest::makeFrame(i, frameDuration), nullptr, nullptr, QVariant(),
                                           0.0);
    std::unique_lock renderer(*s_context);
    ASSERT_TRUE(pullUntilPicture(*test.player).answer);
    EXPECT_EQ(test.onQueue([&] { return test.player->currentItem()->displayName(); }), QStringLiteral("Camera 1"));

    // Six seconds without a frame.
    platform::Clock::advance(6000);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    QString current;
    while (current != QStringLiteral("index_576p25.mov") && std::chrono::steady_clock::now() < deadline) {
        pull(*test.player);
        current = test.onQueue([&] {
            const auto item = test.player->currentItem();
            return item ? item->displayName() : QString();
        });
        vantelo::test::spinFor(5ms);
    }
    EXPECT_EQ(current, QStringLiteral("index_576p25.mov"));
    EXPECT_EQ(test.player->playbackStatus(), KVRPlaybackStatusPlaying);
    EXPECT_TRUE(test.delegate->callsStartingWith(QStringLiteral("stop:")).contains(QStringLiteral("stop:Camera 1")));
    s_context->cleanup();
    renderer.unlock();
    const QString lines = log.linesSoFar();
    EXPECT_EQ(lines.count(QStringLiteral("LiveInput 'Camera 1' did not receive any frames since 6.00 sec")), 1)
        << qPrintable(lines);
}

// ---- buffer sharing ----------------------------------------------------------------------------------

TEST_F(KVRQueuePlayerPullTest, TheClipOnAirMayFillTheWholeBufferAndLaterClipsWhatTheEarlierOnesLeave)
{
    PlayerUnderTest test(s_context, output576p25());
    const QString bars = QStringLiteral("bars_160x120_30s.mov");
    // The first clip reads all its 25 frames into room for 100; the second
    // and third read ahead 2 s (room for 50 frames).
    test.dataSource->append(clipFor(QStringLiteral("index_576p25.mov"), test.mode, {{Key::itemReadAheadBuffer, 4}}));
    test.dataSource->append(clipFor(bars, test.mode, {{Key::itemReadAheadBuffer, 2}, {Key::itemDisplayName, QStringLiteral("second")}}));
    test.dataSource->append(clipFor(bars, test.mode, {{Key::itemReadAheadBuffer, 2}, {Key::itemDisplayName, QStringLiteral("third")}}));
    test.dataSource->appendNone();
    test.player->startPlayback();
    ASSERT_TRUE(waitUntilItemDecoded(test));
    // The second clip reads once the first has read all.
    ASSERT_TRUE(vantelo::test::spinUntil([&] {
        return test.onQueue([&] {
            const auto items = test.player->items();
            return items.size() == 2 && items.at(1)->itemState() >= KVRPlayerItemStateReadyForPlayback;
        });
    }));
    const auto sessionOf = [](const std::shared_ptr<KVRPlayerItem> &item) {
        return dynamic_cast<KVRDecompressionSession *>(item->decompressionSession().get());
    };

    std::unique_lock renderer(*s_context);
    ASSERT_TRUE(pullUntilPicture(*test.player).answer);
    test.onQueue([&] {
        const auto items = test.player->items();
        ASSERT_EQ(items.size(), 2);
        KVRDecompressionSession *first = sessionOf(items.at(0));
        KVRDecompressionSession *second = sessionOf(items.at(1));
        ASSERT_TRUE(first && second);
        // The first has decoded everything: it keeps its room, and what it
        // holds is taken from the second's share.
        EXPECT_EQ(first->allowedBufferSize(), first->videoBufferQueueCapacity());
        const double left = 1.0 - items.at(0)->bufferCompletionPercentage();
        ASSERT_GT(left, 0.0);
        ASSERT_LT(left, 1.0);
        EXPECT_EQ(second->allowedBufferSize(), int32_t(std::ceil(second->videoBufferQueueCapacity() * left)));
    });

    // The second clip on air, its allowance cut down meanwhile, with a third after it.
    while (test.onQueue([&] {
        const auto current = test.player->currentItem();
        return !current || current->displayName() != QStringLiteral("second");
    }))
        ASSERT_TRUE(pull(*test.player).answer);
    test.player->forceNextItemRequest();
    test.onQueue([&] {
        const auto items = test.player->items();
        ASSERT_EQ(items.size(), 2);
        items.at(0)->setAllowedBufferCompletionPercentage(0.2);
        EXPECT_LT(sessionOf(items.at(0))->allowedBufferSize(), sessionOf(items.at(0))->videoBufferQueueCapacity());
    });
    pull(*test.player);
    test.onQueue([&] {
        KVRDecompressionSession *onAir = sessionOf(test.player->items().at(0));
        EXPECT_EQ(onAir->allowedBufferSize(), onAir->videoBufferQueueCapacity()) << "the whole share";
    });
    s_context->cleanup();
}

// ---- a busy queue ------------------------------------------------------------------------------------

TEST_F(KVRQueuePlayerPullTest, ABusyQueueRepeatsThePictureLogsOnceAndLosesNoFrame)
{
    struct Case
    {
        const char *name;
        QString clip;
        std::shared_ptr<const KVRDeviceDisplayMode> mode;
        bool interlaced;
    };
    const Case cases[] = {
        {"progressive output", QStringLiteral("index_576p25.mov"), output576p25(), false},
        // Busy at a first field: the frame's second field takes nothing
        // either, and the next frame comes whole at the next first field.
        {"interlaced output, busy at a first field", QStringLiteral("index_576i25.mov"), output576i25(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vantelo::test::TechnicalLogWindow log;
        PlayerUnderTest test(s_context, c.mode);
        test.player->setPullsOnRealTimeClock(true); // an output's deadline
        test.dataSource->append(clipFor(c.clip, test.mode));
        test.dataSource->appendNone();
        test.player->startPlayback();
        ASSERT_TRUE(waitUntilItemDecoded(test));
        EXPECT_EQ(test.player->pullWaitLimit(), std::chrono::nanoseconds(20ms)) << "half a frame at 25";
        std::unique_lock renderer(*s_context);
        FrameNumberReader reader(QSize(720, 576));
        const int32_t firstField = c.interlaced ? 1 : 0;
        const int step = c.interlaced ? 2 : 1; // numbers a frame

        // A frame (both its fields), with its audio.
        const Pulled shownFirst = pullUntilPicture(*test.player, firstField);
        const int shown = numberOf(reader, shownFirst);
        ASSERT_GE(shown, 0);
        Pulled last = shownFirst;
        if (c.interlaced) {
            last = pull(*test.player, 2);
            EXPECT_EQ(numberOf(reader, last, true), shown + 1);
        }
        EXPECT_EQ(pullAudioNumber(*test.player), shown);

        // A block holds the queue for longer than the limit.
        platform::DispatchSemaphore holding(0);
        platform::DispatchSemaphore release(0);
        test.player->queuePlayerDispatchQueue()->async([&] {
            holding.signal();
            release.wait();
        });
        holding.wait();
        for (int i = 0; i < 3; ++i) {
            const auto before = std::chrono::steady_clock::now();
            const Pulled repeated = pull(*test.player, firstField);
            const auto waited = std::chrono::steady_clock::now() - before;
            EXPECT_TRUE(repeated.answer);
            EXPECT_EQ(repeated.texture, last.texture) << "the last picture again";
            EXPECT_EQ(repeated.shader, last.shader);
            EXPECT_TRUE(sameRectExactly(repeated.frame, last.frame));
            EXPECT_GE(waited, 20ms);
            EXPECT_LT(waited, 1s);
            EXPECT_EQ(pullAudioNumber(*test.player), -1) << "no audio taken either";
        }
        release.signal();

        if (c.interlaced) {
            // The queue is free again at the second field: still the last
            // frame, no new one started there.
            const Pulled second = pull(*test.player, 2);
            EXPECT_EQ(second.texture, last.texture);
            EXPECT_EQ(numberOf(reader, second, true), shown + 1);
        }
        // Nothing was taken from the clip meanwhile.
        EXPECT_EQ(numberOf(reader, pull(*test.player, firstField)), shown + step);
        if (c.interlaced) {
            EXPECT_EQ(numberOf(reader, pull(*test.player, 2), true), shown + step + 1);
        }
        EXPECT_EQ(pullAudioNumber(*test.player), shown + step);
        s_context->cleanup();
        renderer.unlock();
        const QString lines = log.linesSoFar();
        EXPECT_EQ(lines.count(QStringLiteral("QueuePlayer 'Test': the player's queue stayed busy for more than 20.0 ms")),
                  1)
            << qPrintable(lines);
        renderer.lock();
    }
}

// A clip whose decoder falls behind the output: its reading stalls before
// frame 3 until the test lets it go on. An output that keeps no deadline (a
// stepped one) has the pull that wants that frame wait for it; one on a
// real-time clock shows the last picture again meanwhile. Either way no
// frame is lost.
TEST_F(KVRQueuePlayerPullTest, AStepWaitsForAClipWhoseDecoderIsBehindWhereARealTimeOutputShowsTheLastPictureAgain)
{
    struct Case
    {
        const char *name;
        bool realTime;
        bool repeats;
    };
    const Case cases[] = {
        {"stepped output", false, false},
        {"output on a real-time clock", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto gate = std::make_shared<vantelo::test::Latch>();
        PlayerUnderTest test(s_context, output576p25());
        // Whatever happens below, the stalled read comes back before the
        // player lets its clip go.
        const auto released = qScopeGuard([gate] { gate->release(); });
        test.player->setPullsOnRealTimeClock(c.realTime);
        test.dataSource->setSessionFactory(
            [gate](const QVariantMap &, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                   const platform::DispatchQueuePtr &queue) -> std::shared_ptr<KVRSessionBase> {
                auto reader = sessiontest::ScriptedAssetReader::create(sessiontest::ScriptedAssetReader::inOrder(6),
                                                                        25, MediaTime(25, 1));
                reader->beforeSample = [gate](std::size_t index) {
                    if (index == 3)
                        gate->wait();
                };
                return sessiontest::ScriptedSession::create(reader, delegate, queue);
            });
        test.dataSource->append(clipDictionary(QUrl::fromLocalFile(QStringLiteral("/behind.mov"))));
        test.dataSource->appendNone();
        test.player->startPlayback();
        // The clip's session (on the player's queue).
        const auto session = [&]() -> std::shared_ptr<KVRDecompressionSession> {
            const auto items = test.player->items();
            return items.isEmpty()
                ? nullptr
                : std::dynamic_pointer_cast<KVRDecompressionSession>(items.first()->decompressionSession());
        };
        // Asked on the player's queue, the session's consumer queue.
        const auto decoded = [&] {
            return test.onQueue([&] {
                const auto decoding = session();
                return decoding ? decoding->decodedFrameCount() : 0;
            });
        };
        ASSERT_TRUE(vantelo::test::spinUntil([&] { return decoded() >= 3; }, 30s)) << "frames 0 to 2 were never decoded";

        std::unique_lock renderer(*s_context);
        // The frame the pull took: the clip's playback position, in frames.
        const auto taken = [&] {
            return test.onQueue(
                [&] { return int(std::lround(session()->videoPresentationTimestamp().seconds() * 25.0)); });
        };
        // The frames taken, each once; a pull that took none shows the
        // picture before again.
        std::vector<int> frames;
        int repeats = 0;
        const auto pullOnce = [&] {
            const Pulled pulled = pull(*test.player);
            ASSERT_TRUE(pulled.answer);
            ASSERT_TRUE(pulled.texture);
            if (!frames.empty() && taken() == frames.back())
                ++repeats;
            else
                frames.push_back(taken());
        };
        ASSERT_TRUE(pullUntilPicture(*test.player).texture);
        frames.push_back(taken());
        pullOnce();
        pullOnce();
        ASSERT_EQ(repeats, 0);

        // The read goes on once the pull that wants frame 3 waits for it,
        // else once a pull has shown frame 2 again.
        std::thread goingOn;
        if (!c.repeats) {
            const auto scripted =
                test.onQueue([&] { return std::dynamic_pointer_cast<sessiontest::ScriptedSession>(session()); });
            ASSERT_NE(scripted, nullptr);
            goingOn = std::thread([gate, scripted] {
                EXPECT_TRUE(scripted->decoderWaitedFor().waitFor(30s)) << "no pull waited for the decoder";
                gate->release();
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (frames.size() < 4 && std::chrono::steady_clock::now() < deadline) {
            pullOnce();
            if (repeats > 0)
                gate->release();
            std::this_thread::sleep_for(10ms);
        }
        if (goingOn.joinable())
            goingOn.join();
        EXPECT_EQ(frames, range(0, 4)) << "each frame once, in order, none lost";
        EXPECT_EQ(repeats > 0, c.repeats) << repeats << " pulls showed frame 2 again";
        s_context->cleanup();
    }
}

// ---- threads together ----------------------------------------------------------------------------------

// A renderer thread pulls at the field rate while the main thread drives the
// player and reads it, and the items' sessions report on the player's queue.
// Run under ThreadSanitizer, this shows the locks and queues hold.
TEST_F(KVRQueuePlayerPullTest, ControlFromTheMainThreadWhileARendererThreadPulls)
{
    PlayerUnderTest test(s_context, output576i25());
    for (int i = 0; i < 60; ++i)
        test.dataSource->append(clipFor(i % 2 ? QStringLiteral("index_576i25.mov") : QStringLiteral("join_576i25_second.mov"),
                                        test.mode));
    test.dataSource->appendNone();

    std::atomic<bool> stopRendering{false};
    std::atomic<int> pictures{0};
    std::thread renderer([&] {
        std::unique_lock locked(*s_context);
        auto next = std::chrono::steady_clock::now();
        for (int tick = 0; !stopRendering.load(); ++tick) {
            std::this_thread::sleep_until(next);
            next += 20ms;
            const int32_t field = tick % 2 == 0 ? 1 : 2;
            const Pulled pulled = pull(*test.player, field);
            if (pulled.answer && pulled.texture)
                ++pictures;
            if (field == 2) {
                uint64_t size = 0;
                test.player->nextAudioSamples(1920, &size);
                test.player->nextClosedCaptionSampleBuffer();
            }
            s_context->cleanup();
        }
    });

    test.player->startPlayback();
    // Playing first, then everything at once.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return pictures.load() > 0; }, 30s));
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    for (int step = 0; std::chrono::steady_clock::now() < deadline; ++step) {
        switch (step % 10) {
        case 0: test.player->pause(); break;
        case 1: test.player->setCurrentItemTime(0.2, false); break;
        case 2: test.player->play(); break;
        case 3: test.player->setItemsContentRect(QRectF(0, 0, 720, 576)); break;
        case 4: test.player->forceNextItemRequest(); break;
        case 5: test.player->setPreventFromNilCurrentItem(step % 20 == 5); break;
        case 6: test.player->forceSwitchToNextItem(); break;
        case 7: test.player->prepare(); break;
        case 8: test.player->startPlayback(); break;
        default: break;
        }
        // Readers of any thread.
        test.player->itemsArray();
        test.player->currentItem();
        test.player->detailedDescription();
        test.player->diskPerformanceRatio();
        test.player->decompressionPerformanceRatio();
        test.player->lastReturnedTexture();
        test.player->playbackStatus();
        vantelo::test::spinFor(15ms);
    }
    // The stop waits a second for the player's queue, which a loaded machine
    // (a sanitizer build) can keep busy longer opening and letting go of
    // clips; the stop then stays queued, and its coming is what counts here.
    test.player->stopPlayback();
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return test.player->itemsArray().isEmpty(); }, 60s));
    stopRendering.store(true);
    renderer.join();
}
