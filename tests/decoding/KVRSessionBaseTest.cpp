/*
 * Checks the bookkeeping a session does for playback: its defaults, the read-ahead limit, frame
 * durations, the audio pull and the scrub position. A small subclass supplies the frame rate and
 * gives access to the audio ring and the decoded queue, so no media has to be opened. Audio goes
 * in as numbered sample frames and is recognised by number in what a pull returns, which shows
 * whether frames were dropped, repeated or replaced by silence. Silence handed out becomes a debt
 * in bytes that later audio can pay, so the order of appends and pulls within a test decides its
 * numbers.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "tests/doubles/SessionTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "platform/BufferQueue.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <cstring>
#include <numeric>
#include <vector>

using platform::MediaTime;

namespace {

// The base with a frame rate of choice and its audio ring within reach.
class BaseSession : public KVRSessionBase
{
public:
    // The constructor is private, which rules out std::make_shared; the session is made with new
    // and owned by a shared_ptr from the start.
    static std::shared_ptr<BaseSession> create(MediaTime frameRate = MediaTime(1, 1))
    {
        return std::shared_ptr<BaseSession>(new BaseSession(frameRate));
    }
    MediaTime frameRateAsCMTime() const override { return m_frameRate; }

    void createRing(uint64_t bytes) { createAudioBuffers(bytes); }
    // A decoded queue holding one frame of the given timing.
    void queueFrame(MediaTime duration, MediaTime presentationTime)
    {
        // Each call starts a new queue, so a frame from an earlier call is gone and the one added
        // below is the head.
        m_videoBufferQueue = std::make_shared<platform::BufferQueue>(platform::BufferQueue::Ordering::ByOutputPresentationTime);
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
        attributes.width = 2;
        attributes.height = 2;
        m_videoBufferQueue->enqueue(platform::SampleBuffer::createWithPixelBuffer(
            platform::PixelBuffer::create(attributes), nullptr, {duration, presentationTime, MediaTime()}));
    }
    // Sample frames numbered from `first`: every byte of frame n is n mod 251.
    void appendNumberedFrames(uint64_t first, uint64_t count)
    {
        // Four bytes a frame: two channels of 16 bits, as in the session's output format.
        std::vector<uint8_t> bytes(count * 4);
        // Frames 0, 251, 502 and so on are filled with zeros and look like silence, so one zero
        // byte alone does not tell the two apart.
        for (uint64_t i = 0; i < count; ++i)
            std::memset(bytes.data() + i * 4, int((first + i) % 251), 4);
        appendAudioToRing(bytes.data(), uint32_t(bytes.size()));
    }

private:
    explicit BaseSession(MediaTime frameRate) : KVRSessionBase({}, nullptr), m_frameRate(frameRate) {}
    MediaTime m_frameRate;
};

// Frame n of a pull starts with byte n mod 251; 0 for silence.
uint8_t frameByte(const uint8_t *samples, uint64_t frame)
{
    return samples[frame * 4];
}

// Takes frame numbers, with `to` itself left out: 1000 to 1601 covers bytes 4000 to 6403.
bool isSilence(const uint8_t *samples, uint64_t from, uint64_t to)
{
    for (uint64_t i = from * 4; i < to * 4; ++i)
        if (samples[i] != 0)
            return false;
    return true;
}

// Keeps level-1 lines in the log for the test's length.
struct VerboseTechnicalLog
{
    // The log controller is shared by the whole process. Setting the level back in the destructor
    // also covers a test that a failed ASSERT leaves early.
    VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(3); }
    ~VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(2); }
};

} // namespace

TEST(KVRSessionBase, NewSessionHasItsDefaults)
{
    const auto session = BaseSession::create();
    EXPECT_EQ(session->status(), KVRSessionStatusCreated);
    EXPECT_EQ(session->content(), KVRSessionContentNone);
    EXPECT_EQ(session->bufferFormat(), platform::FourCC("2vuy"));
    EXPECT_FALSE(session->keepTransparency());
    EXPECT_FALSE(session->isReadyForPlayback());
    EXPECT_EQ(session->decompressSize(), QSizeF(0, 0));
    EXPECT_DOUBLE_EQ(session->readAheadBufferInSeconds(), 10.0);
    EXPECT_EQ(session->duration(), MediaTime(10, 1));
    EXPECT_FALSE(session->outputFrameDuration().isValid());

    const platform::AudioStreamBasicDescription format = session->outputAudioStreamBasicDescription();
    EXPECT_DOUBLE_EQ(format.sampleRate, 48000.0);
    EXPECT_EQ(format.formatID, platform::FourCC("lpcm").value());
    EXPECT_EQ(format.formatFlags, 12u);
    EXPECT_EQ(format.bytesPerPacket, 4u);
    EXPECT_EQ(format.framesPerPacket, 1u);
    EXPECT_EQ(format.bytesPerFrame, 4u);
    EXPECT_EQ(format.channelsPerFrame, 2u);
    EXPECT_EQ(format.bitsPerChannel, 16u);

    // Nothing handed out yet: nothing elapsed, everything remains.
    EXPECT_EQ(session->elapsedTime(), MediaTime::zero());
    EXPECT_EQ(session->remainingTime(), MediaTime(10, 1));
    EXPECT_FALSE(session->videoPresentationTimestamp().isValid());
    EXPECT_EQ(session->nextVideoSampleBuffer(), nullptr);
    EXPECT_EQ(session->nextClosedCaptionSampleBuffer(), nullptr);
    // With no frames queued at all the buffer still counts as complete.
    EXPECT_DOUBLE_EQ(session->bufferCompletionPercentage(), 1.0);
    EXPECT_FALSE(session->isValid());
    EXPECT_FALSE(session->isStillImage());
    EXPECT_EQ(session->decodedFrameSize(), QSizeF(0, 0));
}

TEST(KVRSessionBase, ReadAheadIsKeptWithinOneToTenSeconds)
{
    const auto session = BaseSession::create();
    const struct {
        double given;
        double kept;
    } cases[] = {{0.5, 1.0}, {30.0, 10.0}, {4.5, 4.5}, {1.0, 1.0}, {-2.0, 1.0}};
    // One session takes all the values in turn, so each setting must replace the one before; 4.5
    // lies inside the limits and is kept as given.
    for (const auto &c : cases) {
        session->setReadAheadBufferInSeconds(c.given);
        EXPECT_DOUBLE_EQ(session->readAheadBufferInSeconds(), c.kept) << c.given;
    }
}

// Rates are frames a second and durations their inverse. A rate close to a broadcast one takes
// that rate's exact fraction: 25.004 gives 1000/25000 and 29.97002997 gives 1001/30000. A rate
// that matches none is simply turned over, as 12.5 is from 25/2 to 2/25.
TEST(KVRSessionBase, NaturalFrameDurationSnapsToBroadcastRates)
{
    const struct {
        MediaTime rate;
        MediaTime frameDuration;
    } cases[] = {
        {MediaTime(25004, 1000), MediaTime(1000, 25000)},
        {MediaTime(2997002997, 100000000), MediaTime(1001, 30000)},
        {MediaTime(24000, 1001), MediaTime(1001, 24000)},
        {MediaTime(24, 1), MediaTime(1000, 24000)},
        {MediaTime(30, 1), MediaTime(1000, 30000)},
        {MediaTime(50, 1), MediaTime(1000, 50000)},
        {MediaTime(5994, 100), MediaTime(100, 5994)}, // 59.94 is not snapped
        {MediaTime(60000, 1001), MediaTime(1001, 60000)},
        {MediaTime(25, 2), MediaTime(2, 25)},
    };
    for (const auto &c : cases) {
        const MediaTime got = BaseSession::create(c.rate)->naturalFrameDuration();
        EXPECT_TRUE(got.isIdenticalTo(c.frameDuration))
            << c.rate.toString().toStdString() << " gave " << got.toString().toStdString();
    }
}

TEST(KVRSessionBase, AudioPullFillsMissingAudioWithSilenceAndDropsItLater)
{
    const VerboseTechnicalLog verbose;
    const auto session = BaseSession::create();
    // At 48000 frames a second and 4 bytes a frame, 5760000 bytes hold 30 seconds, so no append in
    // this test comes near filling the ring.
    session->createRing(5760000);

    {
        const decodingtest::TechnicalLogWindow log;
        const uint8_t *samples = session->nextAudioSamples(1601);
        ASSERT_NE(samples, nullptr);
        EXPECT_TRUE(isSilence(samples, 0, 1601));
        // The whole pull was silence, so all of it is owed: 1601 frames of 4 bytes are 6404 bytes.
        EXPECT_EQ(session->audioBytesToDiscard(), 6404u);
        EXPECT_FALSE(log.linesSoFar().contains(QStringLiteral("Audio was")));
    }

    // 4 x 6404 bytes arrive: the silence is paid back before the next pull.
    session->appendNumberedFrames(0, 4 * 1601);
    const decodingtest::TechnicalLogWindow log;
    const uint8_t *samples = session->nextAudioSamples(1601);
    // Frames 0 to 1600 are dropped against the debt, so the pull begins at frame 1601 and ends
    // with frame 3201.
    for (uint64_t i = 0; i < 1601; ++i)
        ASSERT_EQ(frameByte(samples, i), (1601 + i) % 251) << i;
    EXPECT_EQ(session->audioBytesToDiscard(), 0u);
    // Of the 6404 frames appended, 1601 were dropped and 1601 handed out. The latter no longer
    // count as buffered, which leaves 3202.
    EXPECT_EQ(session->audioSamplesBuffered(), 4 * 1601 - 1601 - 1601);
    const QString lines = log.linesSoFar();
    const qsizetype late = lines.indexOf(QStringLiteral("Audio was late by 1601 samples"));
    const qsizetype dropped = lines.indexOf(QStringLiteral("Dropped 1601 audio samples to keep sync"));
    // indexOf gives -1 for a missing line, so these two checks together prove that both lines were
    // written, the late one first.
    EXPECT_GE(late, 0) << lines.toStdString();
    EXPECT_GT(dropped, late) << lines.toStdString();

    // The next pull follows on where this one ended.
    samples = session->nextAudioSamples(100);
    EXPECT_EQ(frameByte(samples, 0), (3202) % 251);
}

TEST(KVRSessionBase, ShortReadCopiesWhatThereIsAndConsumesItAtTheNextPull)
{
    const auto session = BaseSession::create();
    session->createRing(5760000);
    session->appendNumberedFrames(0, 1000);

    const uint8_t *samples = session->nextAudioSamples(1601);
    for (uint64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(frameByte(samples, i), i % 251) << i;
    EXPECT_TRUE(isSilence(samples, 1000, 1601));
    // Only the missing part is owed: 1601 asked for less the 1000 found.
    EXPECT_EQ(session->audioBytesToDiscard(), 601u * 4);
    EXPECT_EQ(session->audioSamplesBuffered(), 0);

    // The 1000 frames are gone at the next pull; new audio follows.
    session->appendNumberedFrames(1000, 10);
    // Ten frames are fewer than the 601 owed, and they are not dropped against the debt: frame
    // 1000 comes out first, with byte 247.
    samples = session->nextAudioSamples(10);
    EXPECT_EQ(frameByte(samples, 0), 1000 % 251);
}

TEST(KVRSessionBase, ShortReadLargerThanAnOutputFrameStaysInsideTheScratchMemory)
{
    // A preview pulls a frame's worth at its clip's rate: 3200 frames at 15
    // frames a second, more than the 2002 an output frame takes.
    const auto session = BaseSession::create();
    session->createRing(5760000);
    session->appendNumberedFrames(0, 1500);
    // The ring can give 1500 of the 3200 frames; the other 1700 must be written as silence behind
    // them and are owed.
    const uint8_t *samples = session->nextAudioSamples(3200);
    for (uint64_t i = 0; i < 1500; ++i)
        ASSERT_EQ(frameByte(samples, i), i % 251) << i;
    EXPECT_TRUE(isSilence(samples, 1500, 3200));
    EXPECT_EQ(session->audioBytesToDiscard(), 1700u * 4);

    // Nothing at all, and a larger request still.
    const uint8_t *silence = session->nextAudioSamples(9600);
    // The scan runs over all 38400 bytes asked for, so numbered frames left from the pull before
    // would be found.
    EXPECT_TRUE(isSilence(silence, 0, 9600));
}

TEST(KVRSessionBase, LateAudioIsReportedEverySecondWhileNothingArrives)
{
    const VerboseTechnicalLog verbose;
    const auto session = BaseSession::create();
    session->createRing(5760000);
    const decodingtest::TechnicalLogWindow log;
    // Thirty pulls make exactly 48000 samples of silence, one second, and the thirty-first still
    // reports nothing.
    for (int pull = 1; pull <= 31; ++pull)
        session->nextAudioSamples(1600);
    // A second window opened here holds only what the thirty-second pull writes, apart from the
    // silent stretch before it.
    const decodingtest::TechnicalLogWindow afterThirtyOne;
    EXPECT_FALSE(log.linesSoFar().contains(QStringLiteral("Audio was late")));
    // This pull reports the 31 x 1600 = 49600 samples gathered before it. Its own 1600 are left
    // out and begin the next count.
    session->nextAudioSamples(1600);
    const QString lines = afterThirtyOne.linesSoFar();
    EXPECT_TRUE(lines.contains(QStringLiteral("Audio was late by 49600 samples"))) << lines.toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("Audio was late")), 1);

    // Counting starts again from this pull's silence: reported when audio
    // comes back.
    session->appendNumberedFrames(0, 2000);
    const decodingtest::TechnicalLogWindow back;
    session->nextAudioSamples(1600);
    EXPECT_TRUE(back.linesSoFar().contains(QStringLiteral("Audio was late by 1600 samples")));
}

TEST(KVRSessionBase, AudioPullWithoutARingIsSilence)
{
    const auto session = BaseSession::create();
    // createRing was not called, so there is no ring to read; the caller still gets a full buffer
    // and need not check for null.
    const uint8_t *samples = session->nextAudioSamples(1920);
    ASSERT_NE(samples, nullptr);
    EXPECT_TRUE(isSilence(samples, 0, 1920));
}

TEST(KVRSessionBase, ScrubMovesThePositionToAWholeFrameOfTheHeadFrame)
{
    const auto session = BaseSession::create();
    session->scrubToTime(3.5, false, true); // no frame: nothing moves
    EXPECT_FALSE(session->videoPresentationTimestamp().isValid());

    session->queueFrame(MediaTime(1, 25), MediaTime(12, 25));
    // The head frame's duration sets the grid: 3.5 seconds are 87.5 frames of 1/25, cut down to
    // 87. Its own time, 12/25, plays no part.
    session->scrubToTime(3.5, true, true);
    EXPECT_TRUE(session->videoPresentationTimestamp().isIdenticalTo(MediaTime(87, 25)));
    session->queueFrame(MediaTime(1001, 30000), MediaTime(0, 30000));
    // One second holds 29.97 frames of 1001/30000, so the position is 29 whole frames: 29 x 1001 =
    // 29029.
    session->scrubToTime(1.0, false, false);
    EXPECT_TRUE(session->videoPresentationTimestamp().isIdenticalTo(MediaTime(29029, 30000)));
    EXPECT_EQ(session->elapsedTime(), MediaTime(29029, 30000));
    EXPECT_EQ(session->remainingTime(), MediaTime(10, 1) - MediaTime(29029, 30000));

    // The head frame's time is the position once looked at.
    EXPECT_NE(session->videoBufferHead(), nullptr);
    EXPECT_EQ(session->videoPresentationTimestamp(), MediaTime::zero());
}
