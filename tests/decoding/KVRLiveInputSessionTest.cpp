/*
 * Drives a live input session from both of its sides. A capture thread pushes frames, sound and
 * captions through a KVRLiveSource, and the consumer's serial queue pulls them out again. In
 * between sit a jitter buffer of frames and a ring of sound in the output format. Pulling a
 * picture is what moves the sound of the frames taken into the ring and advances the output time,
 * so a test has to pull a picture before it can read its audio. The fixture stops the clock, and
 * cases about silence move it by hand; the last test runs in real time.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRCCUtilities.h"
#include "KVRIOLib/decoding/KVRLiveInputSession.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "LiveInputSessionTestSupport.h"
#include "TestSupport.h"
#include "platform/BufferQueue.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "tests/doubles/ConsoleCapture.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "tests/doubles/TestInputPlugin.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

using namespace livesessiontest;
using sessiontest::onQueue;

namespace {

// These are frame durations, not rates: 1/25 s is 40 ms.
const MediaTime k25(1, 25);
const MediaTime k50(1, 50);

// The sequence number in a caption distribution packet's header and footer.
std::pair<int, int> sequenceNumbersOf(const std::shared_ptr<SampleBuffer> &caption)
{
    // Both numbers are stored high byte first, so 0xFF 0xFF reads as 65535. The footer's fixed
    // place holds only for an empty packet, where it follows the header directly; a packet that
    // carries caption data has its footer further back.
    const uint8_t *bytes = caption->dataBuffer().data();
    return {bytes[5] << 8 | bytes[6], bytes[8] << 8 | bytes[9]};
}

// The live input session of a live source whose input the test scripts;
// frames come from a capture thread of the test through the source's
// fan-out, pulls run on the consumer's serial queue, and the clock stands
// still until the test moves it.
class KVRLiveInputSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::Clock::setFixed(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
        input = std::make_shared<ScriptedDeviceInput>();
        input->mode = std::make_shared<KVRDisplayMode>(QStringLiteral("Test 25p"), 1, 25, 720, 576,
                                                       KVRFieldDominanceProgressive);
        input->audioFormat = platform::FormatDescription::createAudio(int16Stereo());
        source = std::make_shared<KVRLiveSource>();
        source->setDisplayName(QStringLiteral("Camera"));
        source->setInput(input); // disabled: the source starts no capture
        queue = platform::Dispatch::createSerialQueue(QStringLiteral("consumer"));
        delegate = std::make_shared<LiveSessionDelegate>(queue);
    }

    void TearDown() override
    {
        // Some tests have already discarded the session and kept the pointer, so discard() has to
        // bear a second call. It runs on the consumer's queue like the other consumer calls.
        if (session)
            onQueue(queue, [&] { session->discard(); });
        // An empty source brings back real time; without it the clock would stand still for later
        // tests in the same process.
        platform::Clock::setSource({});
    }

    // Creates the session and configures it as a player item does.
    void start(const MediaTime &outputFrameDuration = k25, const AudioStreamBasicDescription &output = int16Stereo(),
               const MediaTime &duration = MediaTime(3600, 1))
    {
        session = KVRLiveInputSession::create(source, delegate, queue);
        ASSERT_TRUE(session);
        // Formats and durations are in place before startBuffering(). The default item duration of
        // 3600 s keeps the end of the item out of reach of the tests that aren't about it.
        onQueue(queue, [&] {
            session->setOutputAudioStreamBasicDescription(output);
            session->setOutputFrameDuration(outputFrameDuration);
            session->setDuration(duration);
            EXPECT_TRUE(session->startBuffering());
        });
    }

    // Delivers the frames on a capture thread, each with its audio (when
    // given) and captions (when given), through the source.
    void deliver(const std::vector<std::shared_ptr<SampleBuffer>> &frames,
                 const std::vector<std::shared_ptr<SampleBuffer>> &audio = {},
                 const std::vector<std::shared_ptr<SampleBuffer>> &captions = {})
    {
        // The block uses the caller's vectors by reference, and callers check the session right
        // afterwards, so this relies on onCaptureThread returning only once the block has run.
        onCaptureThread([&] {
            for (size_t i = 0; i < frames.size(); ++i)
                source->inputDidProduceVideoBuffer(frames[i], i < audio.size() ? audio[i] : nullptr,
                                                   i < captions.size() ? captions[i] : nullptr, QVariant(), 0.0);
        });
    }

    // Frames first..first+count-1 of the given duration, each with `audioFrames`
    // frames of counting 16-bit stereo audio.
    void deliverFrames(int64_t first, int64_t count, const MediaTime &frameDuration, int64_t audioFrames = 0)
    {
        std::vector<std::shared_ptr<SampleBuffer>> frames;
        std::vector<std::shared_ptr<SampleBuffer>> audio;
        for (int64_t i = first; i < first + count; ++i) {
            frames.push_back(makeFrame(i, frameDuration));
            // The test keeps just a weak pointer, so it can tell when the session lets a frame go
            // without keeping that frame alive itself.
            sent[i] = frames.back();
            if (audioFrames > 0)
                audio.push_back(makeAudio(int16Stereo(), countingInt16(audioFrames, 2, int16_t(i * 100))));
        }
        // The samples of frame i count up from i * 100, so audio found in the ring can be traced
        // to its frame: frame 1 starts 100, 101, 102.
        deliver(frames, audio);
    }

    std::shared_ptr<SampleBuffer> pull()
    {
        return onQueue(queue, [&] { return session->nextVideoSampleBuffer(); });
    }

    // Lets every delegate call queued so far run.
    void flush() { queue->sync([] {}); }

    std::shared_ptr<ScriptedDeviceInput> input;
    std::shared_ptr<KVRLiveSource> source;
    platform::DispatchQueuePtr queue;
    std::shared_ptr<LiveSessionDelegate> delegate;
    std::shared_ptr<KVRLiveInputSession> session;
    std::map<int64_t, std::weak_ptr<SampleBuffer>> sent;
};

} // namespace

TEST_F(KVRLiveInputSessionTest, NoSessionWithoutASource)
{
    EXPECT_FALSE(KVRLiveInputSession::create(nullptr, delegate, queue));
}

TEST_F(KVRLiveInputSessionTest, BufferDepthComesFromTheUserDefaultAndDecidesReadiness)
{
    struct Case {
        QVariant stored; // invalid: absent
        int32_t depth;
    };
    const Case cases[] = {{0, 2}, {1, 2}, {QVariant(), 5}, {7, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.isValid() ? c.stored.toString().toStdString() : "absent");
        // The default is written before start(), which creates the session. Stored values of 0 and
        // 1 are raised to a depth of 2, a missing value gives 5, and 7 is taken as it is.
        platform::Defaults::standard().setValue(KVRLiveInputSession::kLiveInputBufferSizeKey, c.stored);
        start();
        EXPECT_EQ(session->liveBufferSize(), c.depth);
        deliverFrames(0, c.depth - 1, k25);
        EXPECT_FALSE(session->isReadyForPlayback());
        deliverFrames(c.depth - 1, 1, k25);
        EXPECT_TRUE(session->isReadyForPlayback());
        // The session runs depth - 1 frames behind the input.
        EXPECT_EQ(session->numberOfQueuedFrames(), c.depth - 1);
        // Nobody pulls here, so for each further arrival the oldest frame has to go: the queue
        // stays at depth - 1, for example 4 with a depth of 5.
        deliverFrames(c.depth, 3, k25);
        EXPECT_EQ(session->numberOfQueuedFrames(), c.depth - 1);
        onQueue(queue, [&] { session->discard(); });
        session.reset();
    }
    // Later tests count on the depth of 5 that a missing value gives.
    platform::Defaults::standard().removeObject(KVRLiveInputSession::kLiveInputBufferSizeKey);
}

TEST_F(KVRLiveInputSessionTest, ReadyOnceWhenTheJitterBufferFirstFills)
{
    start();
    ASSERT_EQ(session->liveBufferSize(), 5);
    ASSERT_TRUE(delegate->waitFor(QStringLiteral("initialize")));
    EXPECT_EQ(session->status(), KVRSessionStatusReadyForPlayback); // from the start of buffering
    // Four frames are one short of the depth, so no 'ready' may follow yet. The flush makes sure
    // that a call already queued would be seen.
    deliverFrames(0, 4, k25);
    flush();
    EXPECT_EQ(delegate->calls(), QStringList({QStringLiteral("initialize")}));
    deliverFrames(4, 1, k25);
    ASSERT_TRUE(delegate->waitFor(QStringLiteral("readAll")));
    // Twenty arrivals without a pull, one pull and a refill change the fill level several times,
    // yet the list of calls below must not grow: readiness is announced once in the session's
    // life.
    deliverFrames(5, 20, k25);
    pull();
    deliverFrames(25, 5, k25);
    flush();
    EXPECT_EQ(delegate->calls(), QStringList({QStringLiteral("initialize"), QStringLiteral("ready"),
                                              QStringLiteral("readAll")}));
    EXPECT_TRUE(delegate->allOnDelegateQueue());
    EXPECT_EQ(session->numberOfQueuedFrames(), 4);
}

TEST_F(KVRLiveInputSessionTest, EachPullTakesTheFramesOfOneOutputFrame)
{
    struct Case {
        const char *name;
        MediaTime input;
        MediaTime output;
        int64_t audioFramesPerInputFrame; // 48 kHz
    };
    const Case cases[] = {
        {"input 25, output 25", k25, k25, 1920},
        {"input 50, output 25: the first of two frames, the second skipped", k50, k25, 960},
        {"input 25, output 50: every second pull repeats", k25, k50, 1920},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        start(c.output);
        // Input frames per output frame, as a fraction.
        const int64_t num = c.output.value() * c.input.timescale();
        const int64_t den = c.output.timescale() * c.input.value();
        const auto ceilDiv = [](int64_t a, int64_t b) { return (a + b - 1) / b; };

        deliverFrames(0, 5, c.input, c.audioFramesPerInputFrame); // frame 0 is trimmed: 1 to 4 wait
        int64_t delivered = 5;
        std::vector<std::shared_ptr<SampleBuffer>> answers;
        std::set<int64_t> handedOut;
        const int pulls = 12;
        for (int i = 0; i < pulls; ++i) {
            SCOPED_TRACE(i);
            const int32_t audioBefore = session->audioSamplesBuffered();
            const std::shared_ptr<SampleBuffer> frame = pull();
            // Pull i takes the frames between two rounded-up positions. At half a frame per pull
            // the positions are 0, 0.5, 1, 1.5, rounded up to 0, 1, 1, 2, so the pulls take 1, 0,
            // 1 frames in turn.
            const int64_t taken = ceilDiv((i + 1) * num, den) - ceilDiv(i * num, den);
            ASSERT_TRUE(frame);
            if (taken == 0) {
                EXPECT_EQ(frame, answers.back()); // the very same sample, once more
            } else {
                // The 1 accounts for the trimmed frame 0. With two input frames per pull, the
                // pictures handed out are 1, 3, 5 and so on.
                EXPECT_EQ(frameIndex(frame, c.input), 1 + ceilDiv(i * num, den));
                handedOut.insert(frameIndex(frame, c.input));
            }
            // The sound of a skipped frame is kept: at 50 in and 25 out, one pull adds 2 * 960 =
            // 1920 sample frames. A pull that repeats a picture adds none, so sound and output
            // time stay in step.
            EXPECT_EQ(session->audioSamplesBuffered() - audioBefore, taken * c.audioFramesPerInputFrame);
            answers.push_back(frame);
            // The input keeps pace with the output clock.
            const int64_t due = 5 + ((i + 1) * num) / den;
            deliverFrames(delivered, due - delivered, c.input, c.audioFramesPerInputFrame);
            delivered = due;
        }
        onQueue(queue, [&] {
            EXPECT_EQ(session->outTimeStamp(), c.output.multiply(pulls));
            EXPECT_EQ(session->elapsedTime(), c.output.multiply(pulls));
            // This time is counted in input frames. At 50 in and 25 out, twelve pulls take 24
            // frames, and 24/50 s equals the 12/25 s of output time.
            EXPECT_EQ(session->dequeueEndTimeStamp(), c.input.multiply(ceilDiv(pulls * num, den)));
        });
        // Frames neither handed out nor still held are let go: the trimmed
        // first one, and those skipped before the last pull.
        const int64_t lastTaken = ceilDiv(pulls * num, den);
        for (int64_t index = 0; index < lastTaken; ++index) {
            if (!handedOut.count(index)) {
                EXPECT_TRUE(sent[index].expired()) << "frame " << index;
            }
        }
        onQueue(queue, [&] { session->discard(); });
        session.reset();
    }
}

TEST_F(KVRLiveInputSessionTest, NoFrameMeansNoPictureAndOneNoticeAfterFiveSeconds)
{
    start();
    EXPECT_FALSE(pull()); // before any frame
    // A pull before the first frame doesn't count as played time.
    EXPECT_EQ(onQueue(queue, [&] { return session->elapsedTime(); }), MediaTime::zero());
    // The clock moves in milliseconds: 5000 lands exactly on the limit, and the single one added
    // below goes past it, which gives the 5.001 s in the notice.
    platform::Clock::advance(5000);
    EXPECT_FALSE(pull());
    flush();
    EXPECT_TRUE(delegate->noFramesNotices().empty()); // 5 s is not more than 5 s
    platform::Clock::advance(1);
    EXPECT_FALSE(pull());
    // Ten more minutes of silence, with a pull in each, must not bring a second notice.
    for (int i = 0; i < 10; ++i) {
        platform::Clock::advance(60000);
        EXPECT_FALSE(pull());
    }
    flush();
    ASSERT_EQ(delegate->noFramesNotices().size(), 1u);
    EXPECT_NEAR(delegate->noFramesNotices().front(), 5.001, 1e-6);

    // Frames again, then another silence: still the one notice of the session.
    deliverFrames(0, 6, k25);
    EXPECT_TRUE(pull());
    platform::Clock::advance(10000);
    pull();
    flush();
    EXPECT_EQ(delegate->noFramesNotices().size(), 1u);
}

TEST_F(KVRLiveInputSessionTest, FramesWithoutCaptionsGetNumberedEmptyCaptionSamples)
{
    start();
    const MediaTime frameDuration(1001, 30000);
    // Frames 0 to 2 without captions, frame 3 with its own, frame 4 without.
    const auto own = KVRCCUtilities::emptyClosedCaptionSampleBuffer(777, MediaTime(3003, 30000), frameDuration);
    std::vector<std::shared_ptr<SampleBuffer>> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(makeFrame(i, frameDuration));
    deliver(frames, {}, {nullptr, nullptr, nullptr, own, nullptr});

    // Depth 5: the oldest caption went with the oldest frame.
    std::vector<std::shared_ptr<SampleBuffer>> captions;
    onQueue(queue, [&] {
        while (auto caption = session->nextClosedCaptionSampleBuffer())
            captions.push_back(caption);
    });
    ASSERT_EQ(captions.size(), 4u);
    EXPECT_EQ(captions[2], own); // passed through untouched
    // Numbers are used up only by the samples the session makes itself. Frame 0 got 0 and was
    // trimmed, frames 1 and 2 got 1 and 2, frame 3 brought its own, and frame 4 goes on with 3.
    // The -1 pair just fills the place of the sample that isn't looked at.
    const std::pair<int, int> expected[] = {{1, 1}, {2, 2}, {-1, -1}, {3, 3}};
    const int frameOf[] = {1, 2, 3, 4};
    for (int i : {0, 1, 3}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(captions[i]->formatDescription()->mediaSubType(), platform::FourCC("c708"));
        EXPECT_EQ(sequenceNumbersOf(captions[i]), expected[i]);
        EXPECT_EQ(captions[i]->presentationTime(), frameDuration.multiply(frameOf[i]));
        EXPECT_EQ(captions[i]->duration(), frameDuration);
    }
}

TEST_F(KVRLiveInputSessionTest, CaptionSequenceNumbersWrapAfter65535)
{
    start();
    // One picture object for every arrival: only the count matters here.
    const auto frame = makeFrame(0, k25);
    onCaptureThread([&] {
        // Numbering starts at 0, so the last arrival has the index 65537. The four captions still
        // waiting belong to arrivals 65534 to 65537, and after 65535 their numbers start again at
        // 0 and 1.
        for (int i = 0; i < 65538; ++i)
            source->inputDidProduceVideoBuffer(frame, nullptr, nullptr, QVariant(), 0.0);
    });
    std::vector<int> numbers;
    onQueue(queue, [&] {
        while (auto caption = session->nextClosedCaptionSampleBuffer())
            numbers.push_back(sequenceNumbersOf(caption).first);
    });
    EXPECT_EQ(numbers, (std::vector<int>{65534, 65535, 0, 1}));
}

TEST_F(KVRLiveInputSessionTest, TheEndOfALiveItemIsReportedOnceAndNothingPlaysAfterIt)
{
    // 60 s at 25 frames per second make 1500 output frames, which is the count the steps below
    // work towards.
    start(k25, int16Stereo(), MediaTime(60, 1));
    deliverFrames(0, 5, k25);
    // Each pull takes one of four waiting frames and one arrives after it:
    // three are queued when a pull ends, so the position plus the queued
    // frames reaches 60 s after pull 1497.
    int64_t next = 5;
    for (int i = 1; i <= 1496; ++i) {
        ASSERT_TRUE(pull()) << i;
        deliverFrames(next++, 1, k25);
    }
    flush();
    EXPECT_EQ(delegate->count(QStringLiteral("decompressAll")), 0);
    EXPECT_EQ(session->status(), KVRSessionStatusReadyForPlayback);
    EXPECT_TRUE(pull()); // 1497
    flush();
    EXPECT_EQ(delegate->count(QStringLiteral("decompressAll")), 1);
    // The status turns to finished when the waiting frames are enough to reach the end, not when
    // they have been played. Pulls 1498 and 1499 still give pictures, and isFinishedPlaying()
    // turns true only at pull 1500.
    EXPECT_EQ(session->status(), KVRSessionStatusFinished);
    deliverFrames(next++, 1, k25);
    EXPECT_TRUE(pull()); // 1498
    deliverFrames(next++, 1, k25);
    EXPECT_TRUE(pull()); // 1499
    EXPECT_FALSE(session->isFinishedPlaying());
    deliverFrames(next++, 1, k25);
    EXPECT_FALSE(pull()); // 1500: the position reaches 60 s
    EXPECT_TRUE(session->isFinishedPlaying());
    // The input doesn't know about the end and goes on delivering; these frames give no picture
    // and no second 'decompressAll'.
    for (int i = 0; i < 3; ++i) {
        deliverFrames(next++, 1, k25);
        EXPECT_FALSE(pull());
    }
    flush();
    EXPECT_EQ(delegate->count(QStringLiteral("decompressAll")), 1);
}

TEST_F(KVRLiveInputSessionTest, AnInvalidOutputFrameDurationIsReportedAtEachPullAndTimeStandsStill)
{
    const MediaTime durations[] = {MediaTime::invalid(), MediaTime(0, 25)};
    for (const MediaTime &duration : durations) {
        SCOPED_TRACE(duration.toString().toStdString());
        sent.clear();
        start(duration);
        deliverFrames(0, 5, k25, 1920);
        ConsoleCapture console;
        // Without an output clock each pull takes one frame, as it comes.
        for (int i = 1; i <= 3; ++i) {
            const auto frame = pull();
            EXPECT_EQ(frameIndex(frame, k25), i);
        }
        // The audio of each frame taken still reaches the ring, 3 * 1920 = 5760 sample frames,
        // although no output time passes.
        EXPECT_EQ(session->audioSamplesBuffered(), 3 * 1920);
        EXPECT_EQ(console.count(QStringLiteral("invalid outputFrameDuration")), 3);
        onQueue(queue, [&] {
            EXPECT_EQ(session->outTimeStamp(), MediaTime::zero());
            EXPECT_EQ(session->elapsedTime(), MediaTime::zero());
            session->discard();
        });
        session.reset();
    }
}

TEST_F(KVRLiveInputSessionTest, MediaDescriptionComesFromTheInputsDisplayMode)
{
    struct Case {
        int32_t fieldDominance;
        int32_t fieldOrder;
    };
    // The value 9 stands for a dominance outside the named ones and falls back to the same order
    // as progressive, 1; unknown keeps an order of its own, 0.
    const Case cases[] = {{KVRFieldDominanceUnknown, 0}, {KVRFieldDominanceLowerFieldFirst, 3},
                          {KVRFieldDominanceUpperFieldFirst, 2}, {KVRFieldDominanceProgressive, 1}, {9, 1}};
    input->pixelFormat = platform::FourCC("v210").value();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fieldDominance);
        input->mode = std::make_shared<KVRDisplayMode>(QString(), 1001, 30000, 1920, 1080, c.fieldDominance);
        // A fresh session is made after the mode has changed, and no frame is ever delivered to
        // it: size, rate and field order come from the input's mode alone.
        auto made = KVRLiveInputSession::create(source, delegate, queue);
        EXPECT_EQ(made->fieldOrder(), c.fieldOrder);
        EXPECT_EQ(made->frameRateAsCMTime(), MediaTime(30000, 1001));
        EXPECT_DOUBLE_EQ(made->framerate(), 30000.0 / 1001.0);
        EXPECT_EQ(made->naturalFrameDuration(), MediaTime(1001, 30000));
        EXPECT_EQ(made->displaySize(), QSizeF(1920, 1080));
        EXPECT_EQ(made->decodedFrameSize(), QSizeF(1920, 1080));
        EXPECT_EQ(made->numberOfAudioChannels(), 16);
        EXPECT_EQ(made->numberOfAudioStreams(), 1);
        EXPECT_EQ(made->bufferFormat(), platform::FourCC("v210"));
        EXPECT_EQ(made->content(), KVRSessionContentVideoAndAudio);
        EXPECT_TRUE(made->isValid());
        // A live session reports its reading as finished from the start, so this can't be used to
        // tell whether frames are still coming.
        EXPECT_TRUE(made->finishedReading());
        bool called = false;
        made->loadInfoWithMetadata(false, [&] { called = true; });
        EXPECT_TRUE(called);
    }
}

// ---- audio ----------------------------------------------------------------------

TEST_F(KVRLiveInputSessionTest, AudioInTheOutputFormatReachesTheRingAsDelivered)
{
    start();
    deliverFrames(0, 5, k25, 1920);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        // The pull comes first because it puts frame i's sound into the ring. Each round then
        // reads exactly the 1920 sample frames its pull added, so the rounds don't mix.
        ASSERT_EQ(frameIndex(pull(), k25), i);
        const QByteArray expected = countingInt16(1920, 2, int16_t(i * 100));
        onQueue(queue, [&] {
            // Input and output are both 16-bit stereo at 48 kHz, so no converter is made and the
            // bytes can be compared one for one.
            EXPECT_FALSE(session->hasAudioConverter());
            const uint8_t *samples = session->nextAudioSamples(1920);
            EXPECT_EQ(std::memcmp(samples, expected.constData(), size_t(expected.size())), 0);
        });
    }
}

TEST_F(KVRLiveInputSessionTest, TheRingHoldsTenSecondsOfOutputAndKeepsTheOldestWhenFull)
{
    struct Case {
        const char *name;
        AudioStreamBasicDescription output;
    };
    const Case cases[] = {
        {"as delivered", int16Stereo()}, // 1,920,000 bytes
        {"converted", pcmFormat(48000, 2, 32, true)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vantelo::test::TechnicalLogWindow log;
        start(k25, c.output);
        // 11 s of pictures and sound taken, none of the sound pulled.
        deliverFrames(0, 5, k25, 1920);
        for (int i = 5; i < 5 + 275; ++i) {
            ASSERT_TRUE(pull());
            deliverFrames(i, 1, k25, 1920);
        }
        // 275 pulls bring 275 * 1920 = 528,000 sample frames, but the ring stops at 480,000, ten
        // seconds at 48 kHz. The last 25 frames' sound is turned away rather than written over the
        // oldest.
        EXPECT_EQ(session->audioSamplesBuffered(), 480000);
        EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Circular Buffer is full")));
        // The oldest audio is still there: the first frame taken's, sample for sample.
        onQueue(queue, [&] {
            const uint8_t *bytes = session->nextAudioSamples(1);
            // Index 1 is the second channel of the first sample frame. The first frame taken is
            // frame 1, whose audio starts at 100, so the value is 101; as a float it is divided by
            // 32768.
            if (c.output.formatFlags & platform::kAudioFormatFlagIsFloat)
                EXPECT_EQ(reinterpret_cast<const float *>(bytes)[1], 101.0f / 32768.0f);
            else
                EXPECT_EQ(reinterpret_cast<const int16_t *>(bytes)[1], 101);
            session->discard();
        });
        session.reset();
    }
}

TEST_F(KVRLiveInputSessionTest, AudioOfAnotherFormatIsConvertedToTheOutputFormat)
{
    start(k25, pcmFormat(48000, 2, 32, true));
    // Each value divided by 32768 is an exact float (16384 gives 0.5, -32768 gives -1.0), so the
    // results can be compared without a tolerance.
    const int16_t values[] = {16384, -16384, -32768, 8192};
    QByteArray bytes;
    for (int frame = 0; frame < 1920; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            bytes.append(reinterpret_cast<const char *>(&values[(frame * 2 + channel) % 4]), 2);
    std::vector<std::shared_ptr<SampleBuffer>> frames;
    std::vector<std::shared_ptr<SampleBuffer>> audio;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(makeFrame(i, k25));
        audio.push_back(makeAudio(int16Stereo(), bytes));
    }
    deliver(frames, audio);
    ASSERT_TRUE(pull());
    onQueue(queue, [&] {
        EXPECT_TRUE(session->hasAudioConverter());
        EXPECT_EQ(session->audioSamplesBuffered(), 1920);
        const auto *samples = reinterpret_cast<const float *>(session->nextAudioSamples(1920));
        const float expected[] = {0.5f, -0.5f, -1.0f, 0.25f};
        for (int i = 0; i < 1920 * 2; ++i) {
            // The first difference ends the loop; otherwise one fault could fill the log with up
            // to 3840 lines.
            if (samples[i] != expected[i % 4]) {
                ADD_FAILURE() << "sample " << i << ": " << samples[i];
                break;
            }
        }
    });
}

TEST_F(KVRLiveInputSessionTest, AudioAtAnotherRateKeepsItsWholeDuration)
{
    // 44.1 kHz in, 48 kHz out: each 40 ms frame brings 1764 sample frames and
    // leaves 1920 in the ring, not as many as it brought.
    input->audioFormat = platform::FormatDescription::createAudio(int16Stereo(44100));
    start();
    std::vector<std::shared_ptr<SampleBuffer>> frames;
    std::vector<std::shared_ptr<SampleBuffer>> audio;
    // Five frames fill the jitter buffer and one more follows each of the 49 pulls, which makes
    // 54.
    for (int i = 0; i < 54; ++i) {
        frames.push_back(makeFrame(i, k25));
        audio.push_back(makeAudio(int16Stereo(44100), countingInt16(1764, 2, 0)));
    }
    deliver({frames.begin(), frames.begin() + 5}, {audio.begin(), audio.begin() + 5});
    for (int pulls = 1; pulls <= 49; ++pulls) {
        ASSERT_TRUE(pull());
        deliver({frames[4 + pulls]}, {audio[4 + pulls]});
        // 1764 * 48000 / 44100 = 1920. The tolerance of one sample frame applies to the running
        // total and doesn't grow with the pulls, so even a small loss at each conversion would add
        // up and fail.
        EXPECT_NEAR(session->audioSamplesBuffered(), pulls * 1920, 1) << pulls;
    }
}

TEST_F(KVRLiveInputSessionTest, AudioThatCannotBeConvertedBecomesSilenceOfItsDuration)
{
    struct Case {
        const char *name;
        std::shared_ptr<const platform::FormatDescription> inputFormat;
        const char *consoleLine;
    };
    // 16-bit floats: a linear PCM layout the converter refuses.
    const AudioStreamBasicDescription halfFloats = pcmFormat(44100, 2, 16, true);
    const Case cases[] = {
        {"refused format", platform::FormatDescription::createAudio(halfFloats), "Failed to create audio converter"},
        {"no input format", nullptr, "invalid input asbd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        input->audioFormat = c.inputFormat;
        ConsoleCapture console;
        start();
        // The message already appears while the session starts, before any audio has come. The
        // same count at the end shows that the conversion isn't tried again for each sample.
        EXPECT_EQ(console.count(QString::fromLatin1(c.consoleLine)), 1);
        // 40 ms of 44.1 kHz audio a frame, bytes that would be loud noise.
        std::vector<std::shared_ptr<SampleBuffer>> frames;
        std::vector<std::shared_ptr<SampleBuffer>> audio;
        for (int i = 0; i < 9; ++i) {
            frames.push_back(makeFrame(i, k25));
            audio.push_back(makeAudio(halfFloats, QByteArray(1764 * 4, char(0x7B))));
        }
        // Nine frames in one go leave the last four in the jitter buffer, just enough for the four
        // pulls below.
        deliver(frames, audio);
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(pull());
        onQueue(queue, [&] {
            EXPECT_FALSE(session->hasAudioConverter());
            // The silence is as long as the sound it replaces, not as many sample frames: each
            // 1764 at 44.1 kHz last 40 ms and become 1920 at 48 kHz. Dropping them instead would
            // let the sound run ahead of the picture.
            ASSERT_EQ(session->audioSamplesBuffered(), 4 * 1920);
            const uint8_t *samples = session->nextAudioSamples(4 * 1920);
            // Four frames of 1920 sample frames, each 4 bytes of 16-bit stereo.
            EXPECT_TRUE(std::all_of(samples, samples + 4 * 1920 * 4, [](uint8_t b) { return b == 0; }));
        });
        EXPECT_EQ(console.count(QString::fromLatin1(c.consoleLine)), 1); // not once per sample
        onQueue(queue, [&] { session->discard(); });
        session.reset();
    }
}

// ---- threads and lifetime ---------------------------------------------------------

TEST_F(KVRLiveInputSessionTest, ArrivalsAndPullsRunAtOnceAndNothingArrivesAfterDiscard)
{
    start(k25, pcmFormat(48000, 2, 32, true)); // converting audio on every take
    std::atomic<bool> discarded{false};
    std::atomic<bool> stop{false};
    std::atomic<int> afterDiscard{0};
    std::atomic<int> heldAfterDiscard{0};
    std::vector<std::weak_ptr<SampleBuffer>> everyFrame;
    std::mutex everyFrameMutex;
    std::thread capture([&] {
        for (int64_t i = 0; !stop.load(); ++i) {
            // The flag is read before the frame is made. A frame sent while discard() is still
            // running is thus not counted, and one that is counted was delivered wholly after it.
            const bool wasDiscarded = discarded.load();
            auto frame = makeFrame(i, k25);
            {
                std::lock_guard lock(everyFrameMutex);
                // Weak pointers don't keep frames alive, so the check at the end sees only what
                // others still hold. The use count below works the same way: 1 means that just
                // this thread's own pointer is left.
                everyFrame.push_back(frame);
            }
            platform::Clock::advance(1);
            source->inputDidProduceVideoBuffer(frame, makeAudio(int16Stereo(), countingInt16(1920, 2, 0)), nullptr,
                                               QVariant(), 0.0);
            if (wasDiscarded) {
                ++afterDiscard;
                if (frame.use_count() != 1)
                    ++heldAfterDiscard; // the session kept it
            }
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    // Pulls as a consumer makes them, while frames keep arriving.
    ASSERT_TRUE(delegate->waitFor(QStringLiteral("ready")));
    int64_t lastIndex = -1;
    int pictures = 0;
    for (int i = 0; i < 400; ++i) {
        onQueue(queue, [&] {
            const auto frame = session->nextVideoSampleBuffer();
            session->nextAudioSamples(1920);
            session->nextClosedCaptionSampleBuffer();
            if (!frame)
                return;
            const int64_t index = frameIndex(frame, k25);
            // Equal indexes are allowed, because a pull may repeat the last picture when no newer
            // one is there.
            EXPECT_GE(index, lastIndex); // never back in time
            lastIndex = index;
            ++pictures;
        });
    }
    EXPECT_GT(pictures, 0);

    onQueue(queue, [&] { session->discard(); });
    // This is read before the flag is raised, while the capture thread goes on sending and moves
    // the clock by 1 ms a frame. Any arrival accepted after the discard would therefore change the
    // value.
    const double lastArrival = session->lastReceivedFrameTime();
    discarded.store(true);
    EXPECT_EQ(source->numberOfLiveSessions(), 0);
    // Waits for 200 frames sent after the discard, so that the checks below rest on real arrivals
    // and not on a capture thread that happened to be idle.
    while (afterDiscard.load() < 200)
        std::this_thread::yield();
    stop.store(true);
    capture.join();

    EXPECT_EQ(heldAfterDiscard.load(), 0);
    EXPECT_EQ(session->lastReceivedFrameTime(), lastArrival);
    EXPECT_EQ(session->numberOfQueuedFrames(), 0);
    EXPECT_FALSE(pull());
    // The discarded session holds no frame any more.
    size_t alive = 0;
    // The capture thread has been joined by now, so its local frame is gone and the list can be
    // read without the mutex.
    for (const auto &frame : everyFrame)
        alive += frame.expired() ? 0 : 1;
    EXPECT_EQ(alive, 0u);
}

TEST_F(KVRLiveInputSessionTest, PlaysTheTestInputThroughARealLiveSource)
{
    platform::Clock::setSource({}); // the input runs in real time
    vantelo::test::TestInputPlugin plugin;
    ASSERT_TRUE(plugin.isLoaded());
    auto live = std::make_shared<KVRLiveSource>();
    live->setDisplayName(QStringLiteral("Studio"));
    // The mode is fixed by name and detection is switched off, so the session below can report 720
    // x 576 before a single frame has come.
    live->setSettings({{KVRLiveSource::kDisplayModeNameKey, QStringLiteral("PAL")},
                       {KVRLiveSource::kAutoDetectInputFormatKey, false}});
    live->setInput(plugin.input(1), true);
    live->setEnabled(true);
    ASSERT_TRUE(plugin.input(1)->isRunning());

    const AudioStreamBasicDescription floats = pcmFormat(48000, 2, 32, true);
    session = KVRLiveInputSession::create(live, delegate, queue);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->displaySize(), QSizeF(720, 576));
    onQueue(queue, [&] {
        session->setOutputAudioStreamBasicDescription(floats);
        session->setOutputFrameDuration(k25);
        EXPECT_TRUE(session->startBuffering());
    });
    EXPECT_EQ(live->numberOfLiveSessions(), 1);
    ASSERT_TRUE(delegate->waitFor(QStringLiteral("ready"), 1, std::chrono::seconds(20)));

    // A consumer's pace: one pull of a frame and its audio every 40 ms, at
    // least 25 pulls and on until ten frames and the tone have come (a
    // loaded machine may give the input's thread too little to keep up).
    std::vector<std::shared_ptr<SampleBuffer>> frames;
    float loudest = 0;
    // The deadline ends the loop if frames or the tone never come; the checks after it then fail
    // instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; (i < 25 || frames.size() < 10 || loudest <= 0.01f) && std::chrono::steady_clock::now() < deadline;
         ++i) {
        onQueue(queue, [&] {
            if (auto frame = session->nextVideoSampleBuffer())
                frames.push_back(frame);
            const auto *samples = reinterpret_cast<const float *>(session->nextAudioSamples(1920));
            for (int s = 0; s < 1920 * 2; ++s) {
                // The pointer is read inside the same queue block that asked for it, before
                // another call to the session can follow.
                EXPECT_LE(std::fabs(samples[s]), 1.0f);
                loudest = std::max(loudest, std::fabs(samples[s]));
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ASSERT_GE(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(frames[i]->imageBuffer());
        EXPECT_EQ(frames[i]->imageBuffer()->width(), 720);
        EXPECT_EQ(frames[i]->imageBuffer()->height(), 576);
        if (i > 0) {
            // Equal times are accepted, since a repeated picture keeps its own time stamp.
            EXPECT_GE(frames[i]->presentationTime(), frames[i - 1]->presentationTime());
        }
    }
    EXPECT_GT(loudest, 0.01f); // the input's tone, as floats

    onQueue(queue, [&] { session->discard(); });
    EXPECT_EQ(live->numberOfLiveSessions(), 0);
    // Discarding must cut the session off from a source that is still enabled and running, so the
    // source is disabled only after the time of the last arrival has been compared.
    const double lastArrival = session->lastReceivedFrameTime();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // five more frames of the input
    EXPECT_EQ(session->lastReceivedFrameTime(), lastArrival);
    live->setEnabled(false);
}
