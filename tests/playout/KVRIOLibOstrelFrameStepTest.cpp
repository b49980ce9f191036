// The direct engine's frame step, driven as the output drives it: "Virtual
// Output 1" in step mode pulls frames one at a time and hands back their
// picture and sound, on clips whose frames and sound carry their number.

#include <gtest/gtest.h>

#include "DirectEnginePlayoutSupport.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <thread>

using namespace directenginetest;
using vantelo::test::spinUntil;

namespace {

// Works on its own copy of the dictionary, so the caller's stays as it was; a value already under
// the key is replaced.
QVariantMap withKey(QVariantMap dictionary, const QString &key, const QVariant &value)
{
    dictionary.insert(key, value);
    return dictionary;
}

// An empty dictionary, which the engine reports when no item is current, gives an empty name.
QString clipNameOf(const QVariantMap &dictionary)
{
    return dictionary.value(keys::itemURL).toUrl().fileName();
}

// Adds to the stepped engine fixture a way to run one clip to its end without knowing how many
// black frames come before it.
class KVRIOLibOstrelFrameStep : public SteppedEngineTest
{
protected:
    // Steps until a frame that is not the clip's comes after the clip's
    // frames (at most `limit` frames).
    QList<OutFrame> stepThroughClip(int limit = 60)
    {
        QList<OutFrame> frames;
        bool seenClip = false;
        // Frames of a clip have numbers from 0, the markers for black are negative. The frame is
        // added before it is judged, so the one that ends the run is part of the result: one black
        // frame, frames 0 to 9 and a black frame give 12 entries after 12 steps. A step that
        // yields nothing also ends the run.
        for (int i = 0; i < limit; ++i) {
            const QList<OutFrame> one = step();
            if (one.isEmpty())
                break;
            frames.append(one.constFirst());
            if (one.constFirst().number >= 0)
                seenClip = true;
            else if (seenClip)
                break;
        }
        return frames;
    }
};

} // namespace

TEST_F(KVRIOLibOstrelFrameStep, BlackWithSilenceUntilTheItemIsReadyThenEveryFrameOnceInOrderThenBlack)
{
    start();
    // The first status has to be reported before playback starts, so that the list checked at the
    // end is exactly Stopped, Playing, Stopped.
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 1; }));

    // Pulls before any item: black, silence, the output's sample count.
    for (const OutFrame &frame : step(2)) {
        // Black in this format is chroma 0x80 and luma 0x10 in turn, so the eight bytes below
        // cover four pixels. At 25 frames a second 1920 samples make 48000 a second; at 4 bytes
        // for a sample of both channels, that is 7680 bytes a frame.
        EXPECT_EQ(frame.number, OutFrame::kBlack);
        EXPECT_EQ(frame.picture.left(8), QByteArray("\x80\x10\x80\x10\x80\x10\x80\x10", 8));
        EXPECT_EQ(frame.audioNumber, OutFrame::kSilence);
        EXPECT_EQ(frame.numberOfSamples, 1920u);
        EXPECT_EQ(frame.audio.size(), 1920 * 4);
    }

    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    // Still reading: black.
    QList<OutFrame> frames = step();
    // The clip is decoded ahead of its frames' turn, as at the output's pace.
    ASSERT_TRUE(waitForDecoded(0));
    frames += stepThroughClip();

    QList<int> expected;
    qsizetype first = 0;
    // How many black frames come before the clip depends on how fast it is read, so they are
    // copied into the expectation as they were seen and checked just for silence. From frame 0 on
    // the order is strict.
    while (first < frames.size() && frames.at(first).number == OutFrame::kBlack) {
        EXPECT_EQ(frames.at(first).audioNumber, OutFrame::kSilence);
        expected.append(OutFrame::kBlack);
        ++first;
    }
    for (int n = 0; n < 10; ++n)
        expected.append(n);
    expected.append(OutFrame::kBlack);
    EXPECT_EQ(numbers(frames), expected);
    for (qsizetype i = first; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const OutFrame &frame = frames.at(i);
        EXPECT_EQ(frame.audioNumber, frame.number >= 0 ? frame.number : OutFrame::kSilence);
        EXPECT_EQ(frame.audio.size(), 1920 * 4);
    }

    // The second change is the empty dictionary that says nothing follows the clip. Notices arrive
    // through the main thread, so they are waited for and not read at once.
    ASSERT_TRUE(spinUntil([&] { return m_owner->changedItems().size() == 2; }));
    EXPECT_EQ(m_owner->statuses(), (QList<KVREnginePlaybackStatus>{KVREnginePlaybackStatusStopped,
                                                                    KVREnginePlaybackStatusPlaying,
                                                                    KVREnginePlaybackStatusStopped}));
    EXPECT_EQ(clipNameOf(m_owner->changedItems().at(0)), QStringLiteral("index_av_576p25_a.mov"));
    EXPECT_TRUE(m_owner->changedItems().at(1).isEmpty());
    EXPECT_TRUE(m_owner->callbacksOnMainThread());
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_engine->itemArray().isEmpty());
}

TEST_F(KVRIOLibOstrelFrameStep, TwoClipsPlayBackToBackWithEachFramesOwnSoundOnTheOutputsCadence)
{
    // The two rates differ in their sound: PAL has 1920 samples in each frame, while 1001/30000 of
    // a second holds 1601.6, so frames there take 1601 or 1602.
    const struct {
        const char *mode;
        const char *first;
        const char *second;
        int64_t frameDuration, timeScale;
    } cases[] = {
        {"PAL", "index_av_576p25_a.mov", "index_av_576p25_b.mov", 1000, 25000},
        {"1080i 59.94", "index_av_2997_a.mov", "index_av_2997_b.mov", 1001, 30000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        start({.displayMode = QString::fromLatin1(c.mode)});
        m_owner->answer(fixtureClip(QString::fromLatin1(c.first)));
        m_owner->answer(fixtureClip(QString::fromLatin1(c.second)));
        ASSERT_TRUE(m_engine->startPlayback());
        // The first clip decodes everything, which queues the second behind
        // it and lets that one read ahead from the first frame on.
        ASSERT_TRUE(waitForDecoded(0));
        // The second item may not be queued yet. Without the check for null, a missing item would
        // equal a missing answer and the wait would end too early. The engine is asked on its
        // delegate queue, where it handles its items.
        ASSERT_TRUE(spinUntil([&] {
            const auto second = itemAt(1);
            return second && onDelegateQueue(m_engine, [&] { return m_engine->itemWithAllowedBufferToIncrease(); }) == second;
        }, std::chrono::seconds(30)));
        QList<OutFrame> frames = step();
        ASSERT_TRUE(waitForDecoded(1));
        // With the one step before, this makes 21 frames: ten of each clip and the black one after
        // them.
        frames += step(20);

        QList<int> expected;
        for (int n = 0; n < 10; ++n)
            expected.append(n);
        // The second clip's frames are numbered from 50, so a lost, repeated or swapped frame at
        // the join shows in the list.
        for (int n = 50; n < 60; ++n)
            expected.append(n);
        expected.append(OutFrame::kBlack);
        EXPECT_EQ(numbers(frames), expected);

        // The output's frame j asks for its cadence's count (its first
        // frame is its frame 1), and the sound is the clips' own, sample for
        // sample, with none lost or repeated at the join. A clip's sound
        // changes level on the clip's own cadence (from its frame 0): where
        // the output's count is one more, a frame ends on the next level's
        // first sample, so each frame is read by its first sample.
        QByteArray sound;
        QByteArray expectedSound;
        for (qsizetype j = 0; j < frames.size(); ++j) {
            SCOPED_TRACE(j);
            const OutFrame &frame = frames.at(j);
            // The index j runs on across the join, while k below starts again with each clip. The
            // totals still agree: at 29.97 any five frames in a row hold 8008 samples, so ten hold
            // 16016 wherever the count begins.
            const int64_t samples = AudioCadence::samplesForOutputFrame(j, c.frameDuration, c.timeScale);
            EXPECT_EQ(frame.numberOfSamples, uint64_t(samples));
            EXPECT_EQ(frame.audio.size(), samples * 4);
            EXPECT_EQ(indexOfSound(frame.audio.left(4)), frame.number >= 0 ? frame.number : OutFrame::kSilence);
            if (frame.number >= 0)
                sound += frame.audio;
        }
        for (const int first : {0, 50}) {
            for (int k = 0; k < 10; ++k) {
                // The level grows by 64 with each frame number: frame 0 has 64, frame 59 has 3840.
                // The added 1 keeps frame 0 apart from silence.
                const int16_t level = int16_t(64 * (first + k + 1));
                const int64_t count = AudioCadence::samplesForFrame(k, c.frameDuration, c.timeScale);
                // Two values for each sample, as left and right carry the same level side by side.
                for (int64_t i = 0; i < 2 * count; ++i)
                    expectedSound.append(reinterpret_cast<const char *>(&level), 2);
            }
        }
        // Compared as a plain truth value, so that a failure prints the two lengths and not both
        // whole sounds.
        EXPECT_TRUE(sound == expectedSound) << "sound of " << sound.size() / 4 << " sample frames, "
                                            << expectedSound.size() / 4 << " expected";
        ASSERT_TRUE(spinUntil([&] { return m_owner->changedItems().size() == 3; }));
        EXPECT_EQ(clipNameOf(m_owner->changedItems().at(0)), QString::fromLatin1(c.first));
        EXPECT_EQ(clipNameOf(m_owner->changedItems().at(1)), QString::fromLatin1(c.second));
        EXPECT_TRUE(m_owner->changedItems().at(2).isEmpty());
    }
}

TEST_F(KVRIOLibOstrelFrameStep, AnItemThatHoldsItsLastFrameRepeatsItSilentlyInHoldLastFrame)
{
    start();
    // End behaviour 1 is what makes the item hold its last frame.
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov"), {{keys::itemEndBehaviour, 1}}));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    // Ten frames of the clip and four pulls beyond its end, which must all give frame 9.
    const QList<OutFrame> frames = step(14);

    QList<int> expected;
    for (int n = 0; n < 10; ++n)
        expected.append(n);
    for (int i = 0; i < 4; ++i)
        expected.append(9);
    EXPECT_EQ(numbers(frames), expected);
    for (qsizetype i = 10; i < frames.size(); ++i)
        EXPECT_EQ(frames.at(i).audioNumber, OutFrame::kSilence) << i;
    // The engine itself is already in the new status, whereas the owner hears of it later through
    // the main thread. The third notice follows Stopped and Playing.
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusHoldLastFrame);
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 3; }));
    EXPECT_EQ(m_owner->statuses().constLast(), KVREnginePlaybackStatusHoldLastFrame);
    // Nothing follows an item that holds its last frame by itself.
    EXPECT_EQ(m_owner->requests().size(), 1);
}

TEST_F(KVRIOLibOstrelFrameStep, AStartFromAHeldLastFramePlaysTheNextItemEvenWhenItWasReadyAtOnce)
{
    // The next item reports that it is ready before startPlayback returns
    // (a sound file is ready almost at once; here the start waits for the
    // report): the held frame still gives way to it.
    start();
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov"), {{keys::itemEndBehaviour, 1}}));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    // Twelve steps show frames 0 to 9 and two repeats; from position 9 on that is the last frame
    // three times, so the hold is really under way before the next start.
    EXPECT_EQ(numbers(step(12)).mid(9), (QList<int>{9, 9, 9}));
    ASSERT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusHoldLastFrame);

    bool heardReady = false;
    // The hook holds up the start until the engine has frames, which forces the order this case is
    // about. If they never come it gives up after 30 seconds, and the flag stays false and fails
    // the case further down.
    m_engine->setWhenItemMayBuffer([&](const std::shared_ptr<KVRItem> &) {
        heardReady = spinUntil([&] { return m_engine->hasFrames(); }, std::chrono::seconds(30));
    });
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov")));
    ASSERT_TRUE(m_engine->startPlayback());
    // The hook refers to local variables of this case, so it must be gone before they are.
    m_engine->setWhenItemMayBuffer(nullptr);
    ASSERT_TRUE(heardReady) << "the item never reported that it was ready";
    ASSERT_TRUE(waitForDecoded(0));
    // The same clip is used again, so frame 0 right after the held frame 9 shows that the new item
    // has taken over.
    EXPECT_EQ(numbers(step(3)), (QList<int>{0, 1, 2}));
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusPlaying);
}

TEST_F(KVRIOLibOstrelFrameStep, StoppingAnItemThatHoldsItsLastFrameKeepsItOnTheOutput)
{
    // The frame kept is the one on the output at the moment of the stop, not the end of the clip:
    // after steps 0, 1 and 2 it is frame 2. An item without the hold leaves black instead.
    const struct {
        const char *what;
        QVariantMap more;
        KVREnginePlaybackStatus status;
        QList<int> after;
    } cases[] = {
        {"holds its last frame", {{keys::itemEndBehaviour, 1}}, KVREnginePlaybackStatusHoldLastFrame, {2, 2}},
        {"plays through", {}, KVREnginePlaybackStatusStopped, {OutFrame::kBlack, OutFrame::kBlack}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov"), c.more));
        ASSERT_TRUE(m_engine->startPlayback());
        ASSERT_TRUE(waitForDecoded(0));
        EXPECT_EQ(numbers(step(3)), (QList<int>{0, 1, 2}));
        ASSERT_TRUE(m_engine->stopPlayback());
        settle();
        EXPECT_EQ(m_engine->enginePlaybackStatus(), c.status);
        // The queue is empty in both cases, so a held picture has to outlast the item it came
        // from.
        EXPECT_TRUE(m_engine->itemArray().isEmpty());
        const QList<OutFrame> after = step(2);
        EXPECT_EQ(numbers(after), c.after);
        for (const OutFrame &frame : after)
            EXPECT_EQ(frame.audioNumber, OutFrame::kSilence);
        ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 3; }));
        EXPECT_EQ(m_owner->statuses().constLast(), c.status);
    }
}

TEST_F(KVRIOLibOstrelFrameStep, AnItemThatHoldsItsFirstFrameWaitsForTheResumeThenPlaysOnWithSound)
{
    start();
    m_owner->answer(fixtureClip(QStringLiteral("index_av_576p25_a.mov"), {{keys::itemHoldFirstFrame, true}}));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    const QList<OutFrame> held = step(4);
    EXPECT_EQ(numbers(held), (QList<int>{0, 0, 0, 0}));
    for (const OutFrame &frame : held)
        EXPECT_EQ(frame.audioNumber, OutFrame::kSilence);
    EXPECT_EQ(m_engine->enginePlaybackStatus(), KVREnginePlaybackStatusHoldFirstFrame);
    ASSERT_TRUE(spinUntil([&] { return m_owner->changedItems().size() == 1; }));
    // Playing must not appear between the two: the item goes straight from Stopped into the hold.
    EXPECT_EQ(m_owner->statuses(), (QList<KVREnginePlaybackStatus>{KVREnginePlaybackStatusStopped,
                                                                    KVREnginePlaybackStatusHoldFirstFrame}));

    ASSERT_TRUE(m_engine->pausePlayback(false));
    EXPECT_TRUE(m_engine->unpauseHoldFirstFrame());
    // The held frame goes out once more, now with its own sound, and the
    // clip plays on from frame 1.
    const QList<OutFrame> played = step(11);
    // Eleven steps: frame 0 once more, frames 1 to 9, and the black one after the end.
    QList<int> expected;
    for (int n = 0; n < 10; ++n)
        expected.append(n);
    expected.append(OutFrame::kBlack);
    EXPECT_EQ(numbers(played), expected);
    for (const OutFrame &frame : played)
        EXPECT_EQ(frame.audioNumber, frame.number >= 0 ? frame.number : OutFrame::kSilence);
    ASSERT_TRUE(spinUntil([&] { return m_owner->statuses().size() == 4; }));
    // The first two statuses were checked before the resume, so the comparison starts at the
    // third.
    EXPECT_EQ(m_owner->statuses().mid(2), (QList<KVREnginePlaybackStatus>{KVREnginePlaybackStatusPlaying,
                                                                           KVREnginePlaybackStatusStopped}));
}

// Each case shows frames 0 to 2, lets reading stall before frame 3, and then compares what the
// pulls bring. A stepped pull waits for the frame; a pull on a real-time clock must not wait and
// repeats frame 2.
TEST_F(KVRIOLibOstrelFrameStep, ALateItemWaitsOnAStepButOnARealTimeClockRepeatsItsLastFrameSilentlyAndReportsTheRunOnce)
{
    const struct {
        const char *name;
        bool realTime;
        int late; // the pulls while reading stalls (a stepped one waits)
        bool reported;
    } cases[] = {
        {"stepped output", false, 1, false},
        {"real-time clock, five late pulls", true, 5, true},
        {"real-time clock, one late pull", true, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        m_engine->setPullsOnRealTimeClock(c.realTime);
        // Opened anew for each case, so the lines counted below are those of this case alone.
        const vantelo::test::TechnicalLogWindow log;
        // 25 frames a second, like the output; reading stalls before frame 3.
        m_clips->add(QStringLiteral("L"), {.frames = 10, .stallBefore = 3, .rate = 25, .picture = QSize(720, 576)});
        m_owner->answer(ScriptedClips::clip(QStringLiteral("L")));
        ASSERT_TRUE(m_engine->startPlayback());
        // Looked up afresh on each call, because the session exists only once the engine has
        // opened the clip; until then the wait below sees null and goes on.
        const auto session = [&] { return m_clips->session(QStringLiteral("L")); };
        const auto decoded = [&](int pictures) {
            return spinUntil([&] { return session() && session()->picturesDecoded() >= pictures; },
                             std::chrono::seconds(30));
        };
        // Pictures 0 to 2 are all that can be decoded before the stall. Having them ready makes
        // the first three steps independent of timing.
        ASSERT_TRUE(decoded(3));
        ASSERT_TRUE(spinUntil([&] { return m_engine->hasFrames(); }));

        QList<OutFrame> frames = step(3);
        // Declared outside the branch because the thread has to live on through the step that it
        // releases.
        std::thread goingOn;
        if (c.realTime) {
            frames += step(c.late);
            EXPECT_EQ(m_engine->repeatedFrameCount(), uint64_t(c.late));
            // The gate opens after the late pulls have been counted, and the fourth picture is
            // waited for, so the next pull is sure to find frame 3.
            m_clips->openGate();
            ASSERT_TRUE(decoded(4));
        } else {
            // Reading goes on only once the step that wants frame 3 waits
            // for it: without that wait the step shows frame 2 again.
            goingOn = std::thread([&, waited = session()] {
                EXPECT_TRUE(waited->decoderWaitedFor().waitFor(std::chrono::seconds(30)));
                m_clips->openGate();
            });
        }
        // Brings frame 3 in both modes. On the stepped output this call blocks until the other
        // thread has seen the wait and opened the gate.
        frames += step();
        if (goingOn.joinable())
            goingOn.join();

        // These pictures are told apart by brightness. Byte 1 of a row is the first luma value, as
        // byte 0 is chroma; the middle row is read.
        QList<uint8_t> lumas;
        for (const OutFrame &frame : frames) {
            lumas.append(frame.at(frame.height / 2, 1));
            EXPECT_EQ(frame.audioNumber, OutFrame::kSilence); // the clip has no sound
        }
        QList<uint8_t> expected{stampedLuma(0), stampedLuma(1), stampedLuma(2)};
        // With five late pulls the list is 0, 1, 2, five more times 2, then 3. On the stepped
        // output nothing is added, although its row also says one pull.
        for (int i = 0; c.realTime && i < c.late; ++i)
            expected.append(stampedLuma(2));
        expected.append(stampedLuma(3));
        EXPECT_EQ(lumas, expected);
        // The count covers the current run of repeats, so it is back at 0 once a new frame has
        // gone out.
        EXPECT_EQ(m_engine->repeatedFrameCount(), 0u);

        // The first line comes once for a run, whether one or five pulls were late. The closing
        // line with the number of repeats comes for five but not for one; the last check leaves
        // out the number, so that a line with a different count is caught too.
        const QString lines = log.linesSoFar();
        EXPECT_EQ(lines.count(QStringLiteral("Item L has no video frame available for output (Reading and/or "
                                             "decompression took too long)")),
                  c.realTime ? 1 : 0);
        const QString resumed = QStringLiteral("Video frame now available for output. %1 frames got duplicated").arg(c.late);
        EXPECT_EQ(lines.contains(resumed), c.reported);
        EXPECT_EQ(lines.contains(QStringLiteral("frames got duplicated")), c.reported);
        stop();
    }
}

namespace {

// A frame in memory of exactly its own size (rows without padding), so that
// the address sanitizer sees any read past it; each byte tells its place.
std::shared_ptr<platform::PixelBuffer> heapFrame(platform::FourCC format, int width, int height)
{
    const std::size_t bytesPerRow = platform::PixelBuffer::minimumBytesPerRow(format, width);
    auto memory = std::make_shared<std::vector<uint8_t>>(bytesPerRow * std::size_t(height));
    for (int row = 0; row < height; ++row) {
        // Values stay between 20 and 219, so they fit a byte and never equal the black luma 16 or
        // the zero of BGRA. Going down a row adds 7 and going along a byte adds 3, modulo 200, so
        // a shifted copy shows: 180 rows too far changes a value by 60.
        for (std::size_t byte = 0; byte < bytesPerRow; ++byte)
            (*memory)[std::size_t(row) * bytesPerRow + byte] = uint8_t(20 + (row * 7 + int(byte) * 3) % 200);
    }
    // The vector's owner is handed over with its address, as the memory would otherwise end with
    // this function.
    return platform::PixelBuffer::wrapMemory(format, width, height, bytesPerRow, memory->data(), memory->size(),
                                             memory);
}

} // namespace

TEST_F(KVRIOLibOstrelFrameStep, ResizingCopiesOnlyWhatTheOutputShowsOfTheFrameAndFillsTheRestWithBlack)
{
    constexpr int kUnchanged = -1;
    const struct {
        const char *what;
        const char *mode;
        const char *format;
        bool force169;
        // The size of the incoming frame; the corners follow from half the difference to the
        // output. A width of 544 in 720 leaves 88 on each side, 640 by 480 in 1280 by 720 starts
        // at 320 and 120, and 1920 cut to 1280 starts at source column 320. Where the half is odd
        // or broken the rows fix the rounding: 321 becomes 322, which keeps two-pixel groups
        // whole, and 180.5 becomes 181 in mode 1.
        int width, height;
        int resizeMode;
        // Where the frame lands: source corner, output corner, size; or
        // kUnchanged in x for a frame that goes out as it came.
        int sourceX, sourceY, x, y, columns, rows;
    } cases[] = {
        {"16:9 SD, mode 0 letterboxes", "PAL", "2vuy", true, 544, 576, 0, 0, 0, 88, 0, 544, 576},
        {"4:3 SD, mode 0 crops (narrower: left part)", "PAL", "2vuy", false, 544, 576, 0, 0, 0, 0, 0, 544, 576},
        {"narrower and shorter, mode 0", "720p 25", "2vuy", false, 640, 480, 0, 0, 0, 0, 0, 640, 480},
        {"narrower and shorter, mode 1", "720p 25", "2vuy", false, 640, 480, 1, 0, 0, 320, 120, 640, 480},
        {"wider, mode 0: the middle", "720p 25", "2vuy", false, 1920, 720, 0, 320, 0, 0, 0, 1280, 720},
        {"one line taller, mode 0: the middle columns", "720p 25", "2vuy", false, 1922, 721, 0, 322, 0, 0, 0, 1280,
         720},
        {"taller, mode 0: the middle rows", "720p 25", "2vuy", false, 1280, 1080, 0, 0, 180, 0, 0, 1280, 720},
        {"taller, mode 1: cut evenly", "720p 25", "2vuy", false, 1280, 1081, 1, 0, 181, 0, 0, 1280, 720},
        {"BGRA, mode 1", "720p 25", "BGRA", false, 640, 480, 1, 0, 0, 320, 120, 640, 480},
        {"mode 3: the clip's own size", "720p 25", "2vuy", false, 1920, 1080, 3, kUnchanged, 0, 0, 0, 0, 0},
        {"v210 is not resized", "720p 25", "v210", false, 640, 480, 1, kUnchanged, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start({.displayMode = QString::fromLatin1(c.mode), .bufferFormat = QString::fromLatin1(c.format),
               .force169 = c.force169});
        m_clips->add(QStringLiteral("R"), {});
        // The item matters just for its resize mode. The frame to be resized is built by hand
        // below and is not decoded from this clip.
        m_owner->answer(withKey(ScriptedClips::clip(QStringLiteral("R")), keys::itemResizeMode, c.resizeMode));
        ASSERT_NE(onDelegateQueue(m_engine, [&] { return m_engine->callDelegateForNextItem(); }), nullptr);

        const platform::FourCC format = platform::FourCC::fromString(QString::fromLatin1(c.format));
        const auto frame = heapFrame(format, c.width, c.height);
        ASSERT_NE(frame, nullptr);
        const auto resized = onDelegateQueue(m_engine, [&] { return m_engine->resizePixelBuffer(frame); });
        ASSERT_NE(resized, nullptr);
        // Such a frame must come back as the very same buffer, not as an equal copy, so the
        // pointers are compared.
        if (c.sourceX == kUnchanged) {
            EXPECT_EQ(resized, frame);
            continue;
        }
        const auto mode = m_output->selectedDisplayMode();
        ASSERT_EQ(resized->width(), mode->width());
        ASSERT_EQ(resized->height(), mode->height());
        EXPECT_EQ(resized->pixelFormat(), format);

        // Two bytes for 2vuy and four for BGRA. The v210 row never gets here, since its frame is
        // returned unchanged.
        const int bytesPerPixel = format == platform::kPixelFormat422YpCbCr8 ? 2 : 4;
        const QByteArray black = ::KVRIOLibOstrel::blackPatternForPixelFormat(format.value());
        // Stops after five wrong bytes, within a row as well as between rows, so that a misplaced
        // picture does not flood the output with failures.
        int wrong = 0;
        for (int row = 0; row < resized->height() && wrong < 5; ++row) {
            const uint8_t *line = resized->baseAddress() + std::size_t(row) * resized->bytesPerRow();
            for (int byte = 0; byte < resized->width() * bytesPerPixel; ++byte) {
                const int column = byte / bytesPerPixel;
                // Inside the landing area an output pixel maps back by taking off the output
                // corner and adding the source corner: with 640 by 480 in mode 1, pixel 320 of row
                // 120 is pixel 0 of row 0; with 1280 by 1080 in mode 0, row 0 shows source row
                // 180. Outside it, the black pattern repeats every four bytes from the start of
                // the row.
                const bool inside = row >= c.y && row < c.y + c.rows && column >= c.x && column < c.x + c.columns;
                const uint8_t expected = inside
                    ? frame->baseAddress()[std::size_t(row - c.y + c.sourceY) * frame->bytesPerRow()
                                           + std::size_t((column - c.x + c.sourceX) * bytesPerPixel
                                                         + byte % bytesPerPixel)]
                    : uint8_t(black.at(byte % 4));
                if (line[byte] != expected && ++wrong <= 5)
                    ADD_FAILURE() << "row " << row << " byte " << byte << ": " << int(line[byte]) << " instead of "
                                  << int(expected);
            }
        }
    }
}

// Here the decoded picture is scaled as well: 1440 by 1080 becomes 960 by 720, which leaves 160
// pixels, or 320 bytes, on either side of the 1280. The picture therefore fills bytes 320 to 2239
// of the 2560 in a row.
TEST_F(KVRIOLibOstrelFrameStep, A43ClipLetterboxedOnA720pOutputHasBarsBesideThePictureOnEveryRow)
{
    start({.displayMode = QStringLiteral("720p 25")});
    m_owner->answer(fixtureClip(QStringLiteral("index_av_1440x1080p25.mov"), {{keys::itemResizeMode, 1}}));
    ASSERT_TRUE(m_engine->startPlayback());
    ASSERT_TRUE(waitForDecoded(0));
    const QList<OutFrame> frames = step(5);
    ASSERT_EQ(frames.size(), 5);
    for (const OutFrame &frame : frames) {
        ASSERT_EQ(frame.width, 1280);
        ASSERT_EQ(frame.height, 720);
        int wrong = 0;
        for (int row = 0; row < frame.height && wrong < 5; ++row) {
            for (int byte = 0; byte < 2560; ++byte) {
                // Even bytes are chroma and odd ones luma. The picture's chroma may be off by 2
                // after decoding and scaling, while 28 as the lowest luma keeps a clear distance
                // from the black 16, so a bar that is too wide is noticed.
                const uint8_t value = frame.at(row, byte);
                bool good = false;
                if (byte < 320 || byte >= 2240)
                    good = value == uint8_t("\x80\x10"[byte % 2]); // the bar: black
                else if (byte % 2 == 0)
                    good = std::abs(int(value) - 128) <= 2; // the picture's grey
                else
                    good = value >= 28; // its luma, brighter than black
                if (!good && ++wrong <= 5)
                    ADD_FAILURE() << "row " << row << " byte " << byte << ": " << int(value);
            }
        }
    }
    // The frame numbers must still be readable after the scaling, which also shows that no frame
    // was lost or repeated.
    EXPECT_EQ(numbers(frames), (QList<int>{0, 1, 2, 3, 4}));
}

TEST_F(KVRIOLibOstrelFrameStep, TheBlackFrameOfEachPixelFormat)
{
    const struct {
        const char *format;
        QByteArray pattern;
    } cases[] = {
        {"2vuy", QByteArray("\x80\x10\x80\x10", 4)},
        {"v210", QByteArray("\x00\x02\x01\x20\x40\x00\x08\x04", 8)},
        {"BGRA", QByteArray(4, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        // No item is given, so the single pull returns the engine's own black frame in the chosen
        // format.
        start({.displayMode = QStringLiteral("720p 25"), .bufferFormat = QString::fromLatin1(c.format)});
        const QList<OutFrame> frames = step(1);
        ASSERT_EQ(frames.size(), 1);
        const OutFrame &frame = frames.constFirst();
        EXPECT_EQ(frame.pixelFormat, QString::fromLatin1(c.format));
        // The picture includes any padding at the ends of its rows, and the comparison below
        // covers those bytes too.
        ASSERT_EQ(frame.picture.size(), qsizetype(frame.bytesPerRow) * frame.height);
        // Checked before the division below, which would otherwise drop a remainder and compare
        // against a pattern that is too short.
        ASSERT_EQ(frame.picture.size() % c.pattern.size(), 0);
        EXPECT_EQ(frame.picture, c.pattern.repeated(frame.picture.size() / c.pattern.size()));
        EXPECT_EQ(frame.audio, QByteArray(1920 * 4, '\0'));
    }
}
