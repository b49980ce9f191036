// The direct engine's life, transport, status and frame pull, driven through
// the engine protocol with a recording owner, on "Virtual Output 1" of the
// test program's plug-ins.

#include <gtest/gtest.h>

#include "DirectEnginePlayoutSupport.h"
#include "KVRIOLib/playout/KVRNexavoLink.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>

#include <thread>

using namespace directenginetest;
using vantelo::test::spinFor;
using vantelo::test::spinUntil;

namespace {

// Drives the engine through its public calls and compares what the output receives with what the
// clip should give. A test builds a closed engine with make() or a running one with start(), hands
// m_owner the clip its next nextItem will return, waits for decoding and then steps the output
// frame by frame. The frames carry numbers, so order, repeats and black can be read off a list.
// Statuses reach the owner later than the call that causes them, so tests spin for them before
// comparing.
class KVRIOLibOstrelEngine : public SteppedEngineTest
{
protected:
    // The output's buffers as the engine holds them.
    struct Buffers
    {
        bool black = false;
        bool last = false;
        bool pool = false;
        std::size_t silenceBytes = 0;
    };
    // Reads all four on the delegate queue in one block, so they belong to the same moment of the
    // engine's work. The result is flags and a size, not pointers, so a snapshot taken before a
    // stop keeps no buffer alive.
    Buffers buffers() const
    {
        return onDelegateQueue(m_engine, [&] {
            return Buffers{bool(m_engine->blackPixelBuffer()), bool(m_engine->lastPixelBuffer()),
                           bool(m_engine->pixelBufferPool()), m_engine->silenceAudioBuffer().size()};
        });
    }

    // Plays the clip up to `frames` of its frames on the stepped output.
    QList<OutFrame> playInto(const QVariantMap &clip, int frames)
    {
        // The answer has to be in place before startPlayback(), which asks the owner for an item
        // at once; without it the engine would accept the call and go on showing black.
        m_owner->answer(clip);
        EXPECT_TRUE(m_engine->startPlayback());
        // Without this wait the first steps could come before frame 0 is decoded and the numbers
        // would start late. The checks are EXPECT because an ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(waitForDecoded(0));
        return step(frames);
    }
};

} // namespace

TEST_F(KVRIOLibOstrelEngine, StartingMakesTheBuffersAndOpensTheOutputAndTheLinkAndStoppingUndoesIt)
{
    make();
    EXPECT_FALSE(m_engine->stopEngine()); // nothing running
    ASSERT_TRUE(m_engine->startEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_output->isRunning());
    EXPECT_TRUE(m_engine->nexavoLink()->isOpen());
    const Buffers made = buffers();
    EXPECT_TRUE(made.black && made.last && made.pool);
    // 2002 frames of 16-bit stereo.
    EXPECT_EQ(made.silenceBytes, 2002u * 4);
    const platform::AudioStreamBasicDescription format = m_engine->audioStreamBasicDescription();
    EXPECT_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.formatID, platform::kAudioFormatLinearPCM.value());
    // 12 is 4 + 8, signed integer and packed; the float flag (1) and the big-endian flag (2) are
    // not set.
    EXPECT_EQ(format.formatFlags, 12u);
    EXPECT_EQ(format.bytesPerFrame, 4u);
    EXPECT_EQ(format.bytesPerPacket, 4u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 1; }));
    EXPECT_EQ(m_owner->statuses(), QList<KVREnginePlaybackStatus>{KVREnginePlaybackStatusStopped});

    // An item on its way goes with the stop.
    m_clips->add(QStringLiteral("A"), {.stallBefore = 0});
    // The clip stalls before its first frame, so the two steps below cannot finish it and it is
    // still in the item array when the stop comes.
    m_owner->answer(ScriptedClips::clip(QStringLiteral("A")));
    ASSERT_TRUE(m_engine->startPlayback());
    step(2);
    ASSERT_TRUE(m_engine->stopEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
    EXPECT_FALSE(m_output->isRunning());
    EXPECT_FALSE(m_engine->nexavoLink()->isOpen());
    EXPECT_TRUE(m_engine->itemArray().isEmpty());
    // The delegate queue still runs work after the stop, which is what lets this read complete on
    // a closed engine.
    const Buffers left = buffers();
    EXPECT_FALSE(left.black || left.last || left.pool);
    EXPECT_EQ(left.silenceBytes, 0u);
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 2; }));
    EXPECT_EQ(m_owner->statuses().constLast(), KVREnginePlaybackStatusClosed);
    EXPECT_TRUE(m_owner->callbacksOnMainThread());

    // A pull that still came would get black and no sound, from nothing of
    // the engine's.
    std::shared_ptr<platform::PixelBuffer> picture;
    // Starts out pointing at something, so that a null afterwards proves the pull wrote it rather
    // than left it alone.
    const void *audio = &picture;
    std::shared_ptr<platform::SampleBuffer> captions;
    m_engine->copyNextPixelBuffer(&picture, &audio, 1920, &captions, false);
    EXPECT_EQ(audio, nullptr);
    EXPECT_EQ(captions, nullptr);
}

TEST_F(KVRIOLibOstrelEngine, EveryPulledFrameAndItsSoundGoToTheFrameLinkToo)
{
    // Declared before start(), because starting the engine opens the link, and kept to the end of
    // the test, while the client still reads.
    const nexavotest::ScopedLinkName linkName;
    start();
    constexpr int kFrames = 12; // black, the clip's 10 frames, black
    nexavotest::LinkClient client({QStringLiteral("--port"), QStringLiteral("direct"), QStringLiteral("--frames"),
                                   QString::number(kFrames)});
    // The client must be subscribed before the first step, or it would miss the opening black
    // frame and every later comparison would be off by one.
    ASSERT_TRUE(client.waitForEvent(QStringLiteral("subscribed"))) << client.errors().toStdString();
    ASSERT_TRUE(nexavotest::waitForClients(*m_engine, {QStringLiteral("direct")}));

    // One frame at a time, each read by the client before the next is made
    // (a pooled picture is used again once the output lets it go).
    QList<OutFrame> frames;
    // Each step adds one frame to the list, so its size is also the number of frame events the
    // client must have reported by then. A failed ASSERT here leaves only the lambda, not the
    // test; the two size checks further down catch a short run.
    const auto stepRead = [&](int count) {
        for (int i = 0; i < count; ++i) {
            frames += step();
            ASSERT_TRUE(client.waitForEvent(QStringLiteral("frame"), int(frames.size())))
                << client.errors().toStdString();
        }
    };
    // Stepped before a clip is given, so this is the leading black frame.
    stepRead(1);
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    ASSERT_TRUE(spinUntil([&] { return m_engine->hasFrames(); }));
    // 11 more steps: the clip's frames 0 to 9 and one black frame after its end.
    stepRead(kFrames - 1);
    ASSERT_EQ(frames.size(), kFrames);
    EXPECT_EQ(numbers(frames), (QList<int>{OutFrame::kBlack, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, OutFrame::kBlack}));

    const QList<QJsonObject> sent = client.lines(QStringLiteral("frame"));
    ASSERT_EQ(sent.size(), kFrames);
    for (int n = 0; n < kFrames; ++n) {
        SCOPED_TRACE(n);
        const OutFrame &frame = frames.at(n);
        const QJsonObject &line = sent.at(n);
        EXPECT_FALSE(line.contains(QStringLiteral("error"))) << line.value(QStringLiteral("error")).toString().toStdString();
        EXPECT_EQ(line.value(QStringLiteral("width")).toInt(), frame.width);
        EXPECT_EQ(line.value(QStringLiteral("height")).toInt(), frame.height);
        // The client reports the picture's first four bytes as one number in "stamp". Copying them
        // with memcpy reads the same value without needing the bytes to be aligned for a uint32_t.
        uint32_t firstBytes = 0;
        std::memcpy(&firstBytes, frame.picture.constData(), 4);
        EXPECT_EQ(line.value(QStringLiteral("stamp")).toInteger(), qint64(firstBytes));
        // The count arrives as a string, so it is parsed from text; reading the JSON value as an
        // integer would give 0.
        EXPECT_EQ(line.value(QStringLiteral("samples")).toString().toULongLong(), frame.numberOfSamples);
        EXPECT_EQ(line.value(QStringLiteral("audioSha1")).toString(),
                  nexavotest::sha1(frame.audio.constData(), std::size_t(frame.audio.size())));
    }
}

TEST_F(KVRIOLibOstrelEngine, AFailedStartSaysWhyAndLeavesNothingBehind)
{
    // The folder "missing" is not created, so a file output pointed at this path cannot open its
    // file.
    const QString unwritable = QDir(vantelo::test::makeTempFolder(QStringLiteral("no-folder"))).filePath(
        QStringLiteral("missing/out.mov"));
    // Each case breaks one step of the start and leaves the others working. The third message ends
    // in ": " because the output's own reason follows it; the loop uses that ending to decide
    // whether to look for more text.
    const struct {
        const char *what;
        bool noOutput;
        bool poolFails;
        OutputSettings settings;
        QString message;
    } cases[] = {
        {"no output", true, false, {}, QStringLiteral("No video output is selected. Choose one in the Playback preferences.")},
        {"no pool", false, true, {}, QStringLiteral("Could not start output: pixel buffer pool creation failed")},
        {"the output does not start", false, false, {.sink = QStringLiteral("file"), .url = unwritable},
         QStringLiteral("Could not start output: ")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make(c.settings);
        if (c.noOutput)
            m_engine->setSelectedOutput(nullptr);
        m_engine->setPoolCreationFails(c.poolFails);
        // Opened just before the start, so the lines searched below come from this attempt and not
        // from an earlier case.
        const vantelo::test::TechnicalLogWindow log;
        EXPECT_FALSE(m_engine->startEngine());
        const QString lines = log.linesSoFar();
        const qsizetype at = lines.indexOf(c.message);
        ASSERT_GE(at, 0) << qPrintable(lines);
        // Level 0, shown: the line is marked.
        const qsizetype lineStart = lines.lastIndexOf(QStringLiteral("\r\n"), at) + 2;
        // The search backwards finds the line break before the message, and the 2 added to it
        // steps over "\r\n" to the line's first character, where the mark stands.
        EXPECT_EQ(lines.at(lineStart), QLatin1Char('!')) << qPrintable(lines.mid(lineStart, at - lineStart + 60));
        if (c.message.endsWith(QLatin1String(": "))) {
            // The output's reason follows.
            EXPECT_GT(lines.indexOf(QStringLiteral("\r\n"), at), at + c.message.size());
        }

        EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
        EXPECT_FALSE(m_output->isRunning());
        EXPECT_FALSE(m_engine->nexavoLink()->isOpen());
        const Buffers left = buffers();
        EXPECT_FALSE(left.black || left.last || left.pool);
        EXPECT_EQ(left.silenceBytes, 0u);
        // Statuses are delivered through the main thread, so a wrong one would need a moment to
        // arrive; an immediate check for an empty list would prove little.
        spinFor(std::chrono::milliseconds(20));
        EXPECT_TRUE(m_owner->statuses().isEmpty());
    }
}

TEST_F(KVRIOLibOstrelEngine, AnEngineThatDoesNotOwnItsOutputOnlyBecomesStopped)
{
    make();
    // Has to be set before the start, since it decides whether startEngine() touches the output
    // and the link at all.
    m_engine->setOwnsOutput(false);
    ASSERT_TRUE(m_engine->startEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_FALSE(m_output->isRunning());
    EXPECT_FALSE(m_engine->nexavoLink()->isOpen());
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_owner->statuses().isEmpty());
    // It still has what a frame source needs.
    EXPECT_TRUE(buffers().black);

    // Whoever runs the output makes the engine its frame source, and the
    // engine plays to it.
    m_output->setDelegate(m_engine.get());
    // Detached and stopped however the test ends, before the engine goes.
    const std::shared_ptr<void> detach(nullptr, [output = m_output](void *) {
        // The guard holds a null pointer, yet a shared_ptr given a deleter runs it for null too,
        // so a failed ASSERT below still detaches the engine. Detaching comes first, so that the
        // output no longer calls the engine while it stops.
        output->setDelegate(nullptr);
        output->stopPlayback();
    });
    QString error;
    ASSERT_TRUE(m_output->startPlayback(&error)) << qPrintable(error);
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    ASSERT_TRUE(spinUntil([&] { return m_engine->hasFrames(); }));
    EXPECT_EQ(numbers(step(3)), (QList<int>{0, 1, 2}));

    // Its stop leaves the output running; what the output still pulls gets
    // no picture and silence, from nothing of the engine's.
    ASSERT_TRUE(m_engine->stopEngine());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
    EXPECT_TRUE(m_output->isRunning());
    // The engine is still the output's delegate here, so these two pulls do reach the closed
    // engine.
    const QList<OutFrame> after = step(2);
    for (const OutFrame &frame : after) {
        EXPECT_TRUE(frame.picture.isEmpty());
        EXPECT_TRUE(frame.audio.isEmpty());
    }
}

TEST_F(KVRIOLibOstrelEngine, ClearingTheDelegateWaitsForACallIntoItOnTheDelegateQueue)
{
    // An owner whose nextItem, on the delegate queue, waits until let go.
    class SlowOwner : public RecordingEngineDelegate
    {
    public:
        QVariantMap nextItem() override
        {
            // "entered" is set before the gate and "left" after it, so entered without left means
            // the call is still inside the owner. Both are atomic because the delegate queue
            // writes them and the test's thread reads them.
            entered.store(true);
            gate.wait();
            left.store(true);
            return RecordingEngineDelegate::nextItem();
        }
        std::atomic<bool> entered{false};
        std::atomic<bool> left{false};
        Gate gate;
    };
    start();
    SlowOwner slow;
    m_engine->setDelegate(&slow);
    // Runs on a thread of its own because the call may not come back until nextItem does, and it
    // is this thread that opens the gate.
    std::thread forcing([&] { m_engine->forceNextItem(); });
    ASSERT_TRUE(spinUntil([&] { return slow.entered.load(); }));

    std::atomic<bool> cleared{false};
    std::thread clearing([&] {
        m_engine->setDelegate(nullptr);
        cleared.store(true);
    });
    // Gives a setDelegate() that does not wait time to return and set "cleared"; checked at once,
    // the flag could be false merely because the thread had not run yet.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared.load());
    // Only now can nextItem return, and with it setDelegate(nullptr). Both threads are joined
    // before "slow" goes out of scope, since they and the engine use it until then.
    slow.gate.release();
    clearing.join();
    forcing.join();
    // Once cleared, the owner is no longer being called and may go.
    EXPECT_TRUE(slow.left.load());
    EXPECT_TRUE(cleared.load());
}

TEST_F(KVRIOLibOstrelEngine, StoppingWhileTheOutputPullsOnItsOwnClockAlwaysReturns)
{
    // With the real-time clock the output pulls by itself, so this test does not step; the pulls
    // and the stop really overlap.
    make({.displayMode = QStringLiteral("720p 60"), .clock = QStringLiteral("realtime")});
    // 600 frames at 60 a second last 10 seconds, so the clip does not normally run out in a cycle
    // that waits for only two pulls.
    m_clips->add(QStringLiteral("A"), {.frames = 600, .rate = 60, .picture = QSize(640, 360)});
    m_engine->setResizeMode(1);
    // Where a stop lands within a pull is a matter of timing, so the cycle is repeated to hit many
    // different moments.
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(m_engine->startEngine());
        // Every other cycle with a clip being letterboxed, so that pulls do
        // some work while the stop comes.
        if (cycle % 2 == 1) {
            m_owner->answer(ScriptedClips::clip(QStringLiteral("A")));
            ASSERT_TRUE(m_engine->startPlayback());
        }
        // Taken after the start and compared with two more, so the wait asks for fresh pulls in
        // this cycle whatever the counter already held.
        const qint64 pulled = nexavotest::outputStatistics(m_output).value(QStringLiteral("framesPulled")).toLongLong();
        ASSERT_TRUE(spinUntil([&] {
            return nexavotest::outputStatistics(m_output).value(QStringLiteral("framesPulled")).toLongLong() >= pulled + 2;
        }, std::chrono::seconds(30)));
        // Every pull so far got a picture (once detached, the output's own
        // pulls may find no frame source until it stops).
        ASSERT_EQ(nexavotest::outputStatistics(m_output).value(QStringLiteral("missingPictures")).toLongLong(), 0);
        // If the stop and a pull waited for each other, the test would hang here instead of
        // failing an expectation.
        ASSERT_TRUE(m_engine->stopEngine());
        ASSERT_FALSE(m_output->isRunning());
        ASSERT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusClosed);
    }
}

TEST_F(KVRIOLibOstrelEngine, APullOnARealTimeClockGivesUpOnAStalledQueueAfterItsLimitAndSaysSoOncePerStall)
{
    make({.clock = QStringLiteral("realtime")});
    ASSERT_TRUE(m_engine->startEngine());
    const vantelo::test::TechnicalLogWindow log;
    const QString said = QStringLiteral("The frame could not be made within 1000 ms");
    for (int stall = 0; stall < 2; ++stall) {
        SCOPED_TRACE(stall);
        // The block on the queue refers to this local gate, so release() must be reached before
        // the iteration ends. The checks in between are EXPECT for that reason: an ASSERT would
        // return and destroy the gate while the queue still waits on it.
        Gate gate;
        m_engine->delegateQueue()->async([&gate] { gate.wait(); });
        // Both pulls of a stall must wait out the limit and come back empty, while the log gets
        // one line for the pair.
        for (int pull = 0; pull < 2; ++pull) {
            std::shared_ptr<platform::PixelBuffer> picture;
            const void *audio = &picture;
            std::shared_ptr<platform::SampleBuffer> captions;
            const auto started = std::chrono::steady_clock::now();
            m_engine->copyNextPixelBuffer(&picture, &audio, 1920, &captions, false);
            // No picture (the output repeats its own) and silence.
            EXPECT_GE(std::chrono::steady_clock::now() - started, KVRIOLibOstrel::kFramePullTimeLimit);
            EXPECT_EQ(picture, nullptr);
            EXPECT_EQ(audio, nullptr);
        }
        gate.release();
        // The queue is back: the next pull is served.
        std::shared_ptr<platform::PixelBuffer> picture;
        const auto started = std::chrono::steady_clock::now();
        // Passing null for the sound and the captions is allowed; the picture alone is made. That
        // it arrives also shows that the blocking block has left the queue.
        m_engine->copyNextPixelBuffer(&picture, nullptr, 1920, nullptr, false);
        EXPECT_NE(picture, nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - started, KVRIOLibOstrel::kFramePullTimeLimit);
        // A served pull ends the stall and lets the next one be reported: the count is 1 after the
        // first round and 2 after the second.
        EXPECT_EQ(log.linesSoFar().count(said), stall + 1);
    }
}

TEST_F(KVRIOLibOstrelEngine, AStepOfTheOutputWaitsOutAQueueStalledLongerThanTheRealTimeLimitAndGetsItsFrame)
{
    // A stepped output keeps no deadline: a busy machine makes its frame
    // later, never the last picture again.
    start();
    EXPECT_EQ(numbers(playInto(fixtureClip(QStringLiteral("index_av_576p25_a.mov")), 2)), (QList<int>{0, 1}));
    const vantelo::test::TechnicalLogWindow log;
    Gate gate;
    m_engine->delegateQueue()->async([&gate] { gate.wait(); });
    // The stall's length is the subject here: longer than a real-time pull
    // would wait.
    std::thread releasing([&gate] {
        // With a limit of 1000 ms the queue is held for 1500 ms, so a pull that obeyed the limit
        // would have given up well before the release.
        std::this_thread::sleep_for(KVRIOLibOstrel::kFramePullTimeLimit + std::chrono::milliseconds(500));
        gate.release();
    });
    // The step blocks until the other thread opens the gate. The number must be 2; a pull that
    // gave up would have shown frame 1 again.
    EXPECT_EQ(numbers(step()), QList<int>{2});
    releasing.join();
    EXPECT_EQ(numbers(step()), QList<int>{3});
    // The text stops before the number of milliseconds, so a report with another limit would be
    // counted too.
    EXPECT_EQ(log.linesSoFar().count(QStringLiteral("The frame could not be made within")), 0);
}

TEST_F(KVRIOLibOstrelEngine, TheTransportAnswersFalseWhileClosedAndWithoutADelegate)
{
    make();
    // make() has not started the engine, so these calls are refused for being closed although an
    // owner is set.
    EXPECT_FALSE(m_engine->startPlayback());
    EXPECT_FALSE(m_engine->pausePlayback(true));
    EXPECT_FALSE(m_engine->pausePlayback(false));
    EXPECT_FALSE(m_engine->forceNextItem());
    EXPECT_FALSE(m_engine->setCurrentItemTime(1.0));
    // Compares the whole map: a closed engine reports its status and no "item" entry.
    EXPECT_EQ(m_engine->playbackStatus(), (QVariantMap{{QStringLiteral("status"), 0}}));

    ASSERT_TRUE(m_engine->startEngine());
    // Now the engine runs, so the two refusals that follow come from the absent owner and not from
    // the closed state.
    m_engine->setDelegate(nullptr);
    EXPECT_FALSE(m_engine->startPlayback());
    EXPECT_FALSE(m_engine->forceNextItem());
    m_engine->setDelegate(m_owner.get());
    // A delegate without an item: accepted, and nothing plays.
    EXPECT_TRUE(m_engine->startPlayback());
    // One request in all: the calls refused above did not reach the owner.
    EXPECT_EQ(m_owner->requests(), QStringList{QStringLiteral("nextItem")});
    EXPECT_EQ(numbers(step(2)), (QList<int>{OutFrame::kBlack, OutFrame::kBlack}));
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
}

TEST_F(KVRIOLibOstrelEngine, PausingRepeatsTheFrameSilentlyAndResumingGoesOnFromTheNext)
{
    start();
    EXPECT_EQ(numbers(playInto(fixtureClip(QStringLiteral("index_av_576p25_a.mov")), 3)), (QList<int>{0, 1, 2}));
    const QVariantMap status = m_engine->playbackStatus();
    EXPECT_EQ(status.value(QStringLiteral("status")).toInt(), int(KVREnginePlaybackStatusPlaying));
    const QVariantMap item = status.value(QStringLiteral("item")).toMap();
    EXPECT_EQ(item.value(keys::itemURL).toUrl().fileName(), QStringLiteral("index_av_576p25_a.mov"));
    // 10 frames at 25 a second are 0.4 s.
    EXPECT_NEAR(item.value(QStringLiteral("playbackDuration")).toDouble(), 0.4, 1e-6);
    // The time is the start of the frame on show, not the end: after three steps that is frame 2,
    // 2 × 0.04 = 0.08 s, which leaves 0.32 s.
    EXPECT_NEAR(item.value(QStringLiteral("elapsedTime")).toDouble(), 0.08, 1e-6);
    EXPECT_NEAR(item.value(QStringLiteral("remainingTime")).toDouble(), 0.32, 1e-6);

    ASSERT_TRUE(m_engine->pausePlayback(true));
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusPaused);
    const QList<OutFrame> paused = step(3);
    // Frame 2 was the last one played. The three paused pulls use up nothing of the clip, which is
    // why resuming goes on with 3.
    EXPECT_EQ(numbers(paused), (QList<int>{2, 2, 2}));
    for (const OutFrame &frame : paused)
        EXPECT_EQ(frame.audioNumber, OutFrame::kSilence);

    ASSERT_TRUE(m_engine->pausePlayback(false));
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusPlaying);
    const QList<OutFrame> resumed = step(3);
    EXPECT_EQ(numbers(resumed), (QList<int>{3, 4, 5}));
    for (const OutFrame &frame : resumed)
        EXPECT_EQ(frame.audioNumber, frame.number);
    // Four in all: Stopped from the start of the engine, then Playing, Paused and Playing. The
    // first is dropped from the comparison below.
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 4; }));
    EXPECT_EQ(m_owner->statuses().mid(1), (QList<KVREnginePlaybackStatus>{KVREnginePlaybackStatusPlaying,
                                                                           KVREnginePlaybackStatusPaused,
                                                                           KVREnginePlaybackStatusPlaying}));
}

TEST_F(KVRIOLibOstrelEngine, ForcingTheNextItemPutsItOnAirAsSoonAsItIsReady)
{
    start();
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    // Until the first clip has read everything, nothing else is asked for.
    ASSERT_TRUE(spinUntil([&] { return m_owner->requests().size() == 2; }, std::chrono::seconds(30)));
    settle();
    EXPECT_EQ(numbers(step(2)), (QList<int>{0, 1}));

    // Given only after the engine's own second request has passed without an item; set earlier,
    // clip b could have been taken by that request and queued behind clip a instead of forced.
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_b.mov")));
    ASSERT_TRUE(m_engine->forceNextItem());
    // A second request before the first is on air takes its place.
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_b.mov")));
    ASSERT_TRUE(m_engine->forceNextItem());
    // Clip a on air and the newer forced item; the earlier forced one is gone, or there would be
    // three.
    EXPECT_EQ(m_engine->itemArray().size(), 2);
    // Once it has decoded its frames (ready, with a picture to give), the
    // next frame is its first: one ready before it has a picture waits for
    // it while the first clip goes on.
    const auto forced = m_engine->itemArray().constLast();
    ASSERT_TRUE(spinUntil([&] { return forced->decompressionStatus() >= KVRSessionStatusFinished; },
                          std::chrono::seconds(30)));
    settle();
    // Clip b's frames are numbered from 50, so 50 right after 1 shows that the cut came at once,
    // without clip a's frame 2.
    EXPECT_EQ(numbers(step(3)), (QList<int>{50, 51, 52}));
    EXPECT_EQ(m_engine->itemArray(), QList<std::shared_ptr<KVRItem>>{forced});
    EXPECT_TRUE(m_engine->hasFrames());
    // Two changes, clip a and then the forced item; the request that was replaced did not go on
    // air and is not reported.
    ASSERT_TRUE(spinUntil([&] { return m_owner->changedItems().size() == 2; }));
    EXPECT_EQ(m_owner->changedItems().constLast().value(keys::itemURL).toUrl().fileName(),
              QStringLiteral("index_av_576p25_b.mov"));
}

TEST_F(KVRIOLibOstrelEngine, AScrubMovesThePausedItemAndOneThatComesDuringItRunsAfterItsFrame)
{
    start();
    EXPECT_EQ(numbers(playInto(fixtureClip(QStringLiteral("index_av_576p25_a.mov")), 2)), (QList<int>{0, 1}));
    EXPECT_FALSE(m_engine->setCurrentItemTime(0.2)); // while playing
    ASSERT_TRUE(m_engine->pausePlayback(true));
    EXPECT_EQ(numbers(step(2)), (QList<int>{1, 1})); // paused: the last frame stays

    // At 0.04 s a frame, 0.2 s is frame 5 and 0.32 s is frame 8. The second call comes before
    // frame 5 is shown, so it is kept as the next position, which shouldScrubAgain() reports.
    ASSERT_TRUE(m_engine->setCurrentItemTime(0.2));  // frame 5
    ASSERT_TRUE(m_engine->setCurrentItemTime(0.32)); // frame 8, once 5 is shown
    EXPECT_TRUE(m_engine->isScrubbing());
    EXPECT_TRUE(m_engine->shouldScrubAgain());
    // Pulls at a gentle pace until frame 8 is shown (seeking and decoding
    // take their time on a loaded machine).
    QList<int> shown;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && (shown.isEmpty() || shown.constLast() != 8)) {
        // value(0) gives a default frame if the step returned none, where at(0) would abort the
        // test.
        const int number = step().value(0).number;
        // Repeats are folded together, so the list does not depend on how many pulls a seek takes:
        // 1, 1, 5, 5, 8 becomes 1, 5, 8.
        if (shown.isEmpty() || shown.constLast() != number)
            shown.append(number);
        spinFor(std::chrono::milliseconds(5));
    }
    // The paused frame stays until the scrub's first frame is decoded; on a
    // loaded machine that frame may be there by the first pull.
    if (shown.value(0) == 1)
        shown.removeFirst();
    EXPECT_EQ(shown, (QList<int>{5, 8}));
    settle();
    EXPECT_FALSE(m_engine->isScrubbing());
    EXPECT_FALSE(m_engine->shouldScrubAgain());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusPaused);

    // Resuming plays on from the position, with sound.
    ASSERT_TRUE(m_engine->pausePlayback(false));
    // The change to Playing may come after the call has returned, so the status is awaited rather
    // than read once.
    ASSERT_TRUE(spinUntil([&] { return m_engine->enginePlaybackStatus() == KVREnginePlaybackStatusPlaying; },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(waitForDecoded(0));
    const QList<OutFrame> played = step(3);
    // Frame 8 was shown silently during the scrub and is played again, now with its sound; the
    // clip ends with 9, hence black in third place.
    EXPECT_EQ(numbers(played), (QList<int>{8, 9, OutFrame::kBlack}));
    EXPECT_EQ(played.value(0).audioNumber, 8);
}

TEST_F(KVRIOLibOstrelEngine, APositionIsRefusedForALiveInputWithoutAnItemAndUnlessPaused)
{
    // "status" is forced on the engine before the call and "after" is what must be left. Only a
    // hold on the first frame changes, to paused; a refused call leaves the status as it was.
    const struct {
        const char *what;
        bool item;
        bool live;
        KVREnginePlaybackStatus status;
        bool accepted;
        KVREnginePlaybackStatus after;
    } cases[] = {
        {"no item", false, false, KVREnginePlaybackStatusPaused, false, KVREnginePlaybackStatusPaused},
        {"a live input", true, true, KVREnginePlaybackStatusPaused, false, KVREnginePlaybackStatusPaused},
        {"playing", true, false, KVREnginePlaybackStatusPlaying, false, KVREnginePlaybackStatusPlaying},
        {"holding the last frame", true, false, KVREnginePlaybackStatusHoldLastFrame, false,
         KVREnginePlaybackStatusHoldLastFrame},
        {"holding the first frame: paused first", true, false, KVREnginePlaybackStatusHoldFirstFrame, true,
         KVREnginePlaybackStatusPaused},
        {"paused", true, false, KVREnginePlaybackStatusPaused, true, KVREnginePlaybackStatusPaused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        // The stall keeps the item from delivering frames, so playback does not disturb the status
        // set below.
        m_clips->add(QStringLiteral("A"), {.stallBefore = 0});
        if (c.item) {
            QVariantMap clip = ScriptedClips::clip(QStringLiteral("A"));
            if (c.live)
                clip.insert(keys::itemIsLiveInput, true);
            m_owner->answer(clip);
            // The engine is running here, so the item is asked for on the delegate queue, where
            // the engine itself makes this call.
            ASSERT_NE(onDelegateQueue(m_engine, [&] { return m_engine->callDelegateForNextItem(); }), nullptr);
        }
        m_engine->setStatus(c.status);
        // A negative time serves both kinds of case: where a position is accepted it must be
        // raised to 0, not refused.
        EXPECT_EQ(m_engine->setCurrentItemTime(-3.0), c.accepted);
        EXPECT_EQ(m_engine->enginePlaybackStatus(), c.after);
        EXPECT_EQ(m_engine->isScrubbing(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(m_engine->itemTimeWhenUnpausing(), 0.0); // kept to 0 or more
        }
    }
}

TEST_F(KVRIOLibOstrelEngine, PerformanceRatiosCompareTheMeanTimeOfOneReadOrPullWithAFrame)
{
    // The ratio is seconds / reads / frame time: 0.04 s over 2 reads is 0.02 s each, half of a
    // 0.04 s frame, so 0.5. With no completed read there is nothing to divide by, and any time
    // spent counts as 1.0.
    const struct {
        const char *what;
        int reads;
        double seconds;
        double ratio;
    } cases[] = {
        {"time but no completed read", 0, 0.5, 1.0},
        {"nothing measured", 0, 0.0, 0.0},
        {"two reads in a frame's time", 2, 0.04, 0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        make(); // PAL: 0.04 s a frame
        m_clips->add(QStringLiteral("A"), {.stallBefore = 0, .diskPerformance = ProbeSession::DiskPerformance{c.reads, c.seconds}});
        m_owner->answer(ScriptedClips::clip(QStringLiteral("A")));
        // Called directly, without the delegate queue, because this engine has only been made and
        // not started.
        ASSERT_NE(m_engine->callDelegateForNextItem(), nullptr);
        EXPECT_DOUBLE_EQ(m_engine->diskPerformanceRatio(), c.ratio);
    }

    start();
    EXPECT_EQ(m_engine->renderingPerformanceRatio(), 0.0); // no pull yet
    step(3);
    const double rendering = m_engine->renderingPerformanceRatio();
    EXPECT_GT(rendering, 0.0);
    // A loose upper bound that catches a wrong unit without depending on the machine's speed: at
    // 0.04 s a frame, 1000 would mean 40 s for one pull.
    EXPECT_LT(rendering, 1000.0);
    EXPECT_EQ(m_engine->renderingPerformanceRatio(), 0.0); // read and reset
    // No clip was played, so there is no decoding time to compare.
    EXPECT_EQ(m_engine->decompressionPerformanceRatio(), 0.0);
    EXPECT_GE(m_engine->transferPerformanceRatio(), 0.0);
}
