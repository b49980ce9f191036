/*
 * Drives a decompression session from opening through buffering, delivery and scrubbing to stop
 * and discard, and checks what its consumer sees. Some tests open clips whose pictures carry their
 * own frame number; others use a scripted reader and session, so that times, decoding failures and
 * stalls can be set exactly. Calls that change a session run on the consumer's serial queue
 * through onQueue, while the test's thread waits on the recording delegate for named events. The
 * usual order is: wait for "initialize", set rates or points, start buffering, wait for "ready" or
 * "decompressAll", pull frames, discard.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "ProcessThreads.h"
#include "tests/doubles/SessionTestSupport.h"
#include "TestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using platform::MediaTime;
using sessiontest::onQueue;
using sessiontest::pullFrames;
using sessiontest::RecordingSessionDelegate;
using sessiontest::ScriptedAssetReader;
using sessiontest::ScriptedSession;

namespace {

// Keeps every level in the log for the test's length.
struct VerboseTechnicalLog
{
    // The level belongs to the shared log controller, so it holds for the whole process while this
    // object lives. The destructor sets 2, not the level found at the start, so two of these
    // nested would end the verbose log when the inner one goes.
    VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(3); }
    ~VerboseTechnicalLog() { KVRLogController::sharedLogController().setTechnicalLogLevel(2); }
};

// The consumer's side of one session: the serial queue it calls the session on, and the delegate
// that records what the session tells it. A test that opens several sessions makes one of these
// for each, so that events counted for one session are not taken for another's.
struct Consumer
{
    // Declared before the delegate because members are initialised in the order of declaration,
    // and the delegate is built from this queue.
    platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.consumer"));
    std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>(queue);
};

// A session of the file, initialised (its delegate told).
std::shared_ptr<KVRDecompressionSession> openSession(const QString &fixture, const Consumer &consumer)
{
    auto session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(vantelo::test::fixturePath(fixture)),
                                                              consumer.delegate, consumer.queue);
    // An expectation and not an assertion, since gtest's fatal assertions need a function
    // returning void. The session is handed back even when the wait failed.
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize"))) << qPrintable(fixture);
    return session;
}

// The index a frame of the index clips shows: the left half's grey counts
// units of 16, the right half's sixteens.
int frameIndex(const std::shared_ptr<platform::SampleBuffer> &frame)
{
    // A frame without a picture, or with one that cannot be locked, gives -1. No list of expected
    // indexes holds that value, so it shows as a mismatch and does not crash the test.
    const auto &picture = frame->imageBuffer();
    if (!picture || picture->lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return -1;
    // The middle row, read at a quarter and at three quarters of the width: the centre of each
    // half, as far as possible from the outer edges and from the seam, where compression or
    // scaling mixes neighbouring greys.
    const int row = picture->height() / 2;
    const uint8_t *line = picture->baseAddress() + std::size_t(row) * picture->bytesPerRow();
    // '2vuy': Cb Y0 Cr Y1; the luma of pixel x is at byte 2x + 1.
    const int left = line[2 * (picture->width() / 4) + 1];
    const int right = line[2 * (picture->width() * 3 / 4) + 1];
    // Both bytes are copied out before the unlock, so the row pointer is not used once the lock is
    // given back.
    picture->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    // Grey 8 + 16n stands for n, and rounding forgives an error of just under 8 levels either way.
    // Left 88 and right 40 give 5 and 2, so the index is 5 + 16 * 2 = 37.
    const auto units = [](int grey) { return int(std::lround((grey - 8) / 16.0)); };
    return units(left) + 16 * units(right);
}

// Keeps one entry for each frame, a -1 included, so that an unreadable picture does not shift the
// indexes after it.
std::vector<int> frameIndexes(const std::vector<std::shared_ptr<platform::SampleBuffer>> &frames)
{
    std::vector<int> indexes;
    for (const auto &frame : frames)
        indexes.push_back(frameIndex(frame));
    return indexes;
}

// Bare time values without their timescale. The expected lists therefore count in units of the
// clip's own scale: on a scale of 25, a value of 3 is 3/25 of a second.
std::vector<int64_t> outputTimes(const std::vector<std::shared_ptr<platform::SampleBuffer>> &frames)
{
    std::vector<int64_t> times;
    for (const auto &frame : frames)
        times.push_back(frame->outputPresentationTime().value());
    return times;
}

// The upper end is left out: range(1, 6) gives 1, 2, 3, 4, 5. An upper end at or below the lower
// one gives an empty list.
std::vector<int64_t> range(int64_t from, int64_t to)
{
    std::vector<int64_t> values;
    for (int64_t v = from; v < to; ++v)
        values.push_back(v);
    return values;
}

// A scripted session, initialised and buffering.
std::shared_ptr<ScriptedSession> startScripted(std::vector<ScriptedAssetReader::Sample> samples, int32_t timescale,
                                               MediaTime frameRate, const Consumer &consumer,
                                               std::set<int64_t> failing = {}, double readAhead = 10.0,
                                               int64_t framesNeeded = 1)
{
    // The failing set holds presentation times, not positions in the sample list: a 7 there makes
    // the sample presented at 7 fail, wherever it comes in decoding order.
    auto reader = ScriptedAssetReader::create(std::move(samples), timescale, frameRate);
    auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue, std::move(failing), framesNeeded);
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    // The read-ahead is set in the same block that starts the buffering, so it is in place when
    // the session starts, and nothing else on the serial queue can come between the two.
    EXPECT_TRUE(onQueue(consumer.queue, [&] {
        session->setReadAheadBufferInSeconds(readAhead);
        return session->startBuffering();
    }));
    return session;
}

// A scripted session buffering for an output of the given frame duration,
// once it has decoded everything.
std::shared_ptr<ScriptedSession> decodedForOutput(std::vector<ScriptedAssetReader::Sample> samples, int32_t timescale,
                                                  MediaTime frameRate, MediaTime output, const Consumer &consumer)
{
    auto reader = ScriptedAssetReader::create(std::move(samples), timescale, frameRate);
    auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue);
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    EXPECT_TRUE(onQueue(consumer.queue, [&] {
        // The output duration goes in before buffering starts, so that the first frame pulled
        // already follows the output's rate.
        session->setOutputFrameDuration(output);
        return session->startBuffering();
    }));
    // With everything decoded, a pull that returns nothing means the end of the clip and not a
    // decoder that is behind. A wait that fails here does not stop the helper, which is why its
    // callers look at HasFailure before they use the session.
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    return session;
}

// Stems of the log lines about order, gaps, failures and rate. The full lines carry frame numbers
// and rates, so a stem is enough to show that a case logged something it does not list.
const QStringList kOrderMessages = {
    QStringLiteral("Frame may be missing"),
    QStringLiteral("Reordering a frame"),
    QStringLiteral("could not be decoded"),
    QStringLiteral("Frame rate is different than output"),
};

} // namespace

// ---- set-up -------------------------------------------------------------------

TEST(KVRDecompressionSession, FileNoReaderAcceptsIsInitializedButNeverBuffers)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("notmedia"));
    QFile text(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    // Closed before the session opens the file, so that the text is on disk and not still in the
    // QFile's buffer.
    text.close();

    Consumer consumer;
    auto session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(text.fileName()), consumer.delegate,
                                                              consumer.queue);
    // The delegate is told "initialize" for a file nothing can read as well. The event means that
    // opening has ended, not that it succeeded; isValid and content tell the two apart.
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    EXPECT_TRUE(consumer.delegate->allOnDelegateQueue());
    EXPECT_EQ(session->status(), KVRSessionStatusInitialized);
    EXPECT_EQ(session->content(), KVRSessionContentNone);
    EXPECT_FALSE(session->isValid());
    // The refusal must leave no trace: the call returns false, and the status checked next is
    // still the one from before it.
    EXPECT_FALSE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    EXPECT_EQ(session->status(), KVRSessionStatusInitialized);
    EXPECT_DOUBLE_EQ(session->bufferCompletionPercentage(), 0.0);

    // Never buffered: discard has nothing to wait for.
    const auto start = std::chrono::steady_clock::now();
    onQueue(consumer.queue, [&] { session->discard(); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(session->status(), KVRSessionStatusDiscarded);
    // Only the test's own pointer is left. A block of the session still queued somewhere would
    // hold a second reference.
    EXPECT_EQ(session.use_count(), 1);
}

// The content is known from opening alone, before any buffering is asked for. The two clips differ
// in having a sound track, so a session that reported a fixed content would fail one of them.
TEST(KVRDecompressionSession, MovieIsInitializedWithItsContentAndNotBufferedYet)
{
    const struct {
        const char *fixture;
        int32_t content;
    } cases[] = {
        {"h264_720p50.ts", KVRSessionContentVideoAndAudio},
        {"h264_longgop_index.ts", KVRSessionContentVideoOnly},
    };
    for (const auto &c : cases) {
        // A new consumer for each clip: with a shared one, the wait for "initialize" would be met
        // by the event of the clip before.
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(c.fixture), consumer);
        EXPECT_EQ(session->status(), KVRSessionStatusInitialized) << c.fixture;
        EXPECT_EQ(session->content(), c.content) << c.fixture;
        EXPECT_TRUE(session->isValid());
        EXPECT_DOUBLE_EQ(session->bufferCompletionPercentage(), 0.0);
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, BufferCapacityFollowsFrameRateAndReadAheadWithinAPictureBudget)
{
    // Every HD format keeps its whole read-ahead; larger pictures get as many
    // frames as 10 s of 1080p 60 '2vuy' takes (UHD 50p: 3 s, not 8 GB), and
    // never fewer than 25.
    const struct {
        MediaTime rate;
        double readAhead;
        QSizeF size; // empty: the clip's own 16 x 16
        // Rate times read-ahead, held between a floor and the picture budget. 30000/1001 for 10 s
        // is 299.7 and gives 300; 24000/1001 for 1 s is about 24 and is raised to 25. A UHD
        // picture is four of 1080, so 600 / 4 = 150 is its ceiling, and 4096 x 2160 goes 140.6
        // times into the budget, giving 140. At 16384 x 8640 fewer than 9 would fit, and the floor
        // of 25 wins.
        int32_t capacity;
    } cases[] = {
        {MediaTime(25, 1), 10.0, {}, 250},
        {MediaTime(10, 1), 1.0, {}, 25},
        {MediaTime(30000, 1001), 10.0, {}, 300},
        {MediaTime(24000, 1001), 1.0, {}, 25},
        {MediaTime(60000, 1001), 10.0, {1920, 1080}, 600},
        {MediaTime(30000, 1001), 10.0, {1920, 1080}, 300},
        {MediaTime(50, 1), 10.0, {3840, 2160}, 150},
        {MediaTime(50, 1), 1.0, {3840, 2160}, 50},
        {MediaTime(24000, 1001), 10.0, {3840, 2160}, 150},
        {MediaTime(60, 1), 10.0, {4096, 2160}, 140},
        {MediaTime(50, 1), 10.0, {16384, 8640}, 25},
    };
    for (const auto &c : cases) {
        // Tells the cases apart in a failure message. A default QSizeF has a width of -1, so the
        // cases at the clip's own size end in "-1".
        const std::string name = c.rate.toString().toStdString() + " " + std::to_string(int(c.size.width()));
        Consumer consumer;
        // Fractional rates use their numerator as the timescale and whole ones use 25, even at 50
        // or 60 frames a second. The capacity has to follow the rate the reader reports, not the
        // scale of the sample times.
        auto reader = ScriptedAssetReader::create(ScriptedAssetReader::inOrder(10),
                                                  c.rate.value() > 1000 ? int32_t(c.rate.value()) : 25, c.rate);
        const auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue);
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
        // Read-ahead and picture size both enter into the capacity, so they are set before
        // startBuffering and the capacity is read after it.
        ASSERT_TRUE(onQueue(consumer.queue, [&] {
            session->setReadAheadBufferInSeconds(c.readAhead);
            if (!c.size.isEmpty())
                session->setDecompressSize(c.size);
            return session->startBuffering();
        }));
        // No share has been set, so the whole capacity is allowed and both numbers must agree.
        EXPECT_EQ(session->videoBufferQueueCapacity(), c.capacity) << name;
        EXPECT_EQ(session->allowedBufferSize(), c.capacity) << name;
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, AllowedShareIsAtLeastWhatTheDecoderNeeds)
{
    Consumer consumer;
    // The last argument makes the scripted decoder need 3 frames, which is the floor in the table
    // below. Ten seconds at 29.97 give the capacity of 300 that the shares are taken from.
    const auto session = startScripted(ScriptedAssetReader::inOrder(10), 30000, MediaTime(30000, 1001), consumer, {},
                                       10.0, 3);
    ASSERT_EQ(session->videoBufferQueueCapacity(), 300);
    const struct {
        double share;
        // 0.1 of 300 is 30, while 0.005 is 1.5 and is raised to the 3 frames the decoder needs. A
        // share outside 0 to 1 falls back to that floor too: 1.5 allows 3 frames, not 300.
        int32_t allowed;
    } cases[] = {{0.1, 30}, {0.005, 3}, {0.0, 3}, {1.5, 3}, {-0.5, 3}, {1.0, 300}};
    for (const auto &c : cases) {
        onQueue(consumer.queue, [&] { session->setAllowedBufferPercentage(c.share); });
        EXPECT_EQ(session->allowedBufferSize(), c.allowed) << c.share;
    }
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSession, OutputFrameDurationIsKeptOnlyWhenItDiffersFromTheMedia)
{
    Consumer consumer;
    // The media's rate is written 2997/100, so a frame lasts 100/2997 s. That is not exactly the
    // 1001/30000 s set below, though the two differ by only some 30 nanoseconds.
    auto reader = ScriptedAssetReader::create(ScriptedAssetReader::inOrder(3), 30000, MediaTime(2997, 100));
    const auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    onQueue(consumer.queue, [&] { session->setOutputFrameDuration(MediaTime(1001, 30000)); });
    // An invalid duration is how the session says that the media's own rate is kept. The tiny
    // difference between the two ways of writing 29.97 must not start any dropping or repeating.
    EXPECT_FALSE(session->outputFrameDuration().isValid());
    onQueue(consumer.queue, [&] { session->setOutputFrameDuration(MediaTime(1000, 25000)); });
    // 1000/25000 and 1/25 are the same time on different scales, and they have to compare equal.
    EXPECT_EQ(session->outputFrameDuration(), MediaTime(1, 25));
}

// ---- decoding: order, gaps and failures ---------------------------------------

TEST(KVRDecompressionSession, DecodedFramesComeOutInPresentationOrderWithGapsFilled)
{
    using Sample = ScriptedAssetReader::Sample;
    std::vector<Sample> failBeforeNeighbour;
    // Frame 7 is placed before frame 6 in decoding order. The decoding time is the list's size
    // before the insertion, so frame 7 gets 6 and frame 6 gets 7. When 7 fails, the neighbour it
    // is to be replaced by has not been decoded yet.
    for (int64_t pts : {0, 1, 2, 3, 4, 5, 7, 6, 8, 9})
        failBeforeNeighbour.push_back({pts, int64_t(failBeforeNeighbour.size()), 1});
    const struct {
        const char *name;
        std::vector<Sample> samples;
        std::set<int64_t> failing;
        // A frame that failed has its time filled by a duplicate, so its case expects the full
        // range. A frame that was never in the file is only reported: time 3 stays absent in
        // "missing". In "one unit early" the third frame comes at 2001 instead of 2002, a rounding
        // step that must count as neither a gap nor a disorder.
        std::vector<int64_t> expected;
        QStringList messages;
    } cases[] = {
        {"reordered", {{1, 0, 1}, {3, 1, 1}, {2, 2, 1}, {5, 3, 1}, {4, 4, 1}}, {}, range(1, 6), {}},
        {"failed after its neighbour", ScriptedAssetReader::inOrder(10), {5}, range(0, 10),
         {QStringLiteral("Frame 5 could not be decoded. Frame 4 got duplicated")}},
        {"failed before its neighbour", failBeforeNeighbour, {7}, range(0, 10),
         {QStringLiteral("Frame 7 could not be decoded. Will try to duplicate another frame to maintain sync"),
          QStringLiteral("Frame 7 could not be decoded. Frame 6 got duplicated")}},
        {"missing", {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {4, 4, 1}, {5, 5, 1}}, {}, {0, 1, 2, 4, 5},
         {QStringLiteral("Frame may be missing, this may result in a sync issue")}},
        {"one unit early", {{0, 0, 1001}, {1001, 1001, 1001}, {2001, 2001, 1001}, {3002, 3002, 1001}}, {},
         {0, 1001, 2001, 3002}, {}},
    };
    // Lasts for all cases. Several checks below are that a line is absent, which would prove
    // little if the log level had held the line back.
    const VerboseTechnicalLog verbose;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One window for each case, opened before its session exists, so that the lines of an
        // earlier case are not searched.
        const decodingtest::TechnicalLogWindow log;
        Consumer consumer;
        const auto session = startScripted(c.samples, 1, MediaTime(1, 1), consumer, c.failing);
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
        // 100 is more than any case holds, so the pulling ends because the session has nothing
        // more to give and not at the limit.
        const auto frames = pullFrames(session, consumer.queue, 100);
        EXPECT_EQ(outputTimes(frames), c.expected);
        EXPECT_TRUE(session->isFinishedPlaying());
        // Every frame read was handed out: duplicates and failures leave no
        // count behind that would pause reading early.
        EXPECT_EQ(session->numberOfFramesBuffered(), 0);

        const QString lines = log.linesSoFar();
        for (const QString &message : c.messages)
            EXPECT_TRUE(lines.contains(message)) << message.toStdString() << "\n" << lines.toStdString();
        for (const QString &stem : kOrderMessages) {
            // A stem that is part of none of the case's messages must not appear in the log. No
            // case lists "Reordering a frame", so it is barred from all of them, even those whose
            // samples are read out of presentation order.
            const bool expected = std::any_of(c.messages.begin(), c.messages.end(),
                                              [&](const QString &m) { return m.contains(stem); });
            if (!expected) {
                EXPECT_FALSE(lines.contains(stem)) << stem.toStdString() << "\n" << lines.toStdString();
            }
        }
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, DuplicateOfAFailedFrameSharesItsNeighboursPicture)
{
    Consumer consumer;
    const auto session = startScripted(ScriptedAssetReader::inOrder(8), 1, MediaTime(1, 1), consumer, {5});
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    const auto frames = pullFrames(session, consumer.queue, 100);
    ASSERT_EQ(frames.size(), 8u);
    // Compares the buffers themselves and not their contents: the duplicate refers to the
    // neighbour's picture and has no copy of its own. The next check rules out that the two agree
    // only because both are null.
    EXPECT_EQ(frames[5]->imageBuffer(), frames[4]->imageBuffer());
    EXPECT_NE(frames[5]->imageBuffer(), nullptr);
    EXPECT_FALSE(frames[5]->decodeTime().isValid());
    EXPECT_EQ(frames[5]->duration(), MediaTime(1, 1));
}

// ---- delivery at the output rate ----------------------------------------------

TEST(KVRDecompressionSession, FramesAreRepeatedOrDroppedToFollowTheOutputRate)
{
    using Sample = ScriptedAssetReader::Sample;
    std::vector<Sample> oddDurations = ScriptedAssetReader::inOrder(12);
    oddDurations[6].duration = 2; // a single long frame; the others follow on
    // Samples 7 to 11 move to times 8 to 12. Time 7 belongs to the long sixth frame, so no frame
    // is due there and nothing is missing.
    for (std::size_t i = 7; i < oddDurations.size(); ++i)
        oddDurations[i].pts = oddDurations[i].dts = int64_t(i) + 1;
    const struct {
        const char *name;
        std::vector<Sample> samples;
        MediaTime rate;
        // The two are written the opposite way round: rate is frames a second, output is how long
        // one output frame lasts. A 25/1 clip on a 1/50 output is therefore a clip of half the
        // output's rate.
        MediaTime output;
        // In "own rate" the long frame comes out once, although it lasts two output frames: with
        // equal rates frames are passed on as they are, neither repeated nor dropped.
        std::vector<int64_t> expected; // presentation values, on the 1/25 (or 1/50) scale
        QString message;
    } cases[] = {
        {"25 on 50", ScriptedAssetReader::inOrder(6), MediaTime(25, 1), MediaTime(1, 50),
         {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5},
         QStringLiteral("Frame rate is different than output. Will drop or duplicate frames to maintain audio sync. "
                        "(file 1/25 - output 1/50)")},
        {"50 on 25", ScriptedAssetReader::inOrder(12), MediaTime(50, 1), MediaTime(1, 25), {0, 2, 4, 6, 8, 10},
         QStringLiteral("Frame rate is different than output. Will drop or duplicate frames to maintain audio sync. "
                        "(file 1/50 - output 1/25)")},
        {"own rate", oddDurations, MediaTime(25, 1), MediaTime(1, 25), {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const decodingtest::TechnicalLogWindow log;
        Consumer consumer;
        // The rate's numerator, 25 or 50, serves as the timescale, so one unit of time is one
        // frame of the clip.
        const auto session = decodedForOutput(c.samples, int32_t(c.rate.value()), c.rate, c.output, consumer);
        // The helper's expectations do not stop the test, so it is ended here before frames are
        // pulled from a session that may not have got that far. HasFailure looks at the whole
        // test, so a mismatch in an earlier case also ends the run at this point.
        if (::testing::Test::HasFailure())
            return;
        EXPECT_EQ(outputTimes(pullFrames(session, consumer.queue, 100)), c.expected);

        const QString lines = log.linesSoFar();
        if (c.message.isEmpty()) {
            EXPECT_FALSE(lines.contains(QStringLiteral("Frame rate is different"))) << lines.toStdString();
        } else {
            // Exactly once for a session, not once for each frame dropped or repeated. The count
            // of the stem after it also rules out a second line that names other rates.
            EXPECT_EQ(lines.count(c.message), 1) << lines.toStdString();
            EXPECT_EQ(lines.count(QStringLiteral("Frame rate is different")), 1);
        }
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

// The GPU engine asks after every frame it takes whether the clip is over,
// and ends it when it is: a repeat still due at the last frame must keep the
// clip going, or it ends a frame short with its last sound cut.
TEST(KVRDecompressionSession, AClipIsNotFinishedWhileItsLastFramesRepeatIsStillDue)
{
    const struct {
        const char *name;
        int frames;
        MediaTime output;
        // Six clip frames last 240 ms and six output frames 200.2 ms. The 39.8 ms between them is
        // more than one output frame of 33.4 ms, so the sixth is due again. After five frames the
        // lag is 200 - 166.8 = 33.2 ms, just short of an output frame, so the clip of five ends
        // without a repeat.
        std::vector<int64_t> expected; // presentation values on the 1/25 scale
    } cases[] = {
        // 25 on 29.97: the sixth frame is due once more.
        {"last frame repeated on 29.97", 6, MediaTime(1001, 30000), {0, 1, 2, 3, 4, 5, 5}},
        {"every frame twice on 50", 3, MediaTime(1, 50), {0, 0, 1, 1, 2, 2}},
        {"no repeat due at the end", 5, MediaTime(1001, 30000), {0, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Consumer consumer;
        const auto session =
            decodedForOutput(ScriptedAssetReader::inOrder(c.frames), 25, MediaTime(25, 1), c.output, consumer);
        if (::testing::Test::HasFailure())
            return;
        // Everything is decoded: each pull hands out a frame until the end.
        std::vector<int64_t> times;
        std::vector<bool> finishedAfter;
        // No case shows a frame more than twice, so three pulls for each frame leave room for the
        // empty pull that ends the loop. They also bound the loop should the session go on
        // repeating its last frame.
        for (int pull = 0; pull < 3 * c.frames; ++pull) {
            std::shared_ptr<platform::SampleBuffer> frame;
            bool finished = false;
            // The frame and the question whether the clip is over share one block, so that nothing
            // else on the queue runs in between and the answer belongs to exactly this pull.
            consumer.queue->sync([&] {
                frame = session->nextVideoSampleBuffer();
                finished = session->isFinishedPlaying();
            });
            if (!frame)
                break;
            times.push_back(frame->outputPresentationTime().value());
            finishedAfter.push_back(finished);
        }
        EXPECT_EQ(times, c.expected);
        // Only the last pull may report the end. In the first case that means six times false and
        // then true: the first showing of frame 5 must not count as the end of the clip.
        std::vector<bool> expectedFinished(c.expected.size(), false);
        expectedFinished.back() = true;
        EXPECT_EQ(finishedAfter, expectedFinished);
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, ClipOfHalfTheOutputRateShowsEachOfItsFramesTwice)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_longgop_index.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] {
        session->setOutputFrameDuration(MediaTime(1, 50));
        return session->startBuffering();
    }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    const auto indexes = frameIndexes(pullFrames(session, consumer.queue, 1000));
    // The clip has 100 frames at 25 a second, so an output of 50 needs 200. Output frames 0 and 1
    // show picture 0, 2 and 3 show picture 1, and so on, which is the i / 2 checked below.
    ASSERT_EQ(indexes.size(), 200u);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        ASSERT_EQ(indexes[i], int(i / 2)) << "output frame " << i;
    onQueue(consumer.queue, [&] { session->discard(); });
}

// Frame threads hand a picture out several packets after its own: the
// session must not take the frames still in the threads for missing ones.
TEST(KVRDecompressionSession, PicturesFromDecodingThreadsLeaveNoGapToFill)
{
    const VerboseTechnicalLog verbose;
    for (const char *file : {"h264_longgop_index.mov", "prores_1080p25.mov"}) {
        SCOPED_TRACE(file);
        const decodingtest::TechnicalLogWindow log;
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(file), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] {
            session->setDecompressSize(QSizeF(320, 180));
            return session->startBuffering();
        }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
        const auto frames = pullFrames(session, consumer.queue, 1000);
        // The name is wrapped in a std::string because comparing two C strings with == would
        // compare their addresses and not their text.
        EXPECT_EQ(frames.size(), std::string(file) == "prores_1080p25.mov" ? 50u : 100u);
        // Strictly later each time: an equal time would mean that a frame was repeated to fill a
        // supposed gap, an earlier one that the order was lost.
        for (std::size_t i = 1; i < frames.size(); ++i)
            ASSERT_GT(frames[i]->outputPresentationTime(), frames[i - 1]->outputPresentationTime()) << i;
        EXPECT_FALSE(log.linesSoFar().contains(QStringLiteral("Frame may be missing"))) << log.linesSoFar().toStdString();
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

// A decoder that reorders (B-frames) is handed the frames presented after
// the out point whose decoding times come before it: they are not the clip's.
TEST(KVRDecompressionSession, InAndOutPointsHoldThoughTheDecoderReordersFrames)
{
    for (const char *file : {"h264_longgop_index.mov", "h264_longgop_index.ts"}) {
        SCOPED_TRACE(file);
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(file), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] {
            // Frames 10 to 29 of the 25-a-second clip.
            session->setInPoint(0.4);
            // The out point is exclusive: 0.4 s * 25 is frame 10, the first one shown, and 1.2 s *
            // 25 is frame 30, the first one not shown.
            session->setOutPoint(1.2);
            return session->startBuffering();
        }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        std::vector<int> expected;
        for (int n = 10; n < 30; ++n)
            expected.push_back(n);
        EXPECT_EQ(frameIndexes(pullFrames(session, consumer.queue, 1000)), expected);
        // The clip counts as over after frame 29, although the decoder was given pictures that lie
        // beyond the out point.
        EXPECT_TRUE(session->isFinishedPlaying());
        // The pictures decoded and not shown leave no count behind.
        EXPECT_EQ(session->numberOfFramesBuffered(), 0);
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, ClipOfTwiceTheOutputRateShowsEveryOtherFrame)
{
    const decodingtest::TechnicalLogWindow log;
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_index_50.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] {
        session->setOutputFrameDuration(MediaTime(1, 25));
        return session->startBuffering();
    }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    const auto indexes = frameIndexes(pullFrames(session, consumer.queue, 1000));
    // 100 frames at 50 a second last 2 s, which is 50 frames on an output of 25. Dropping starts
    // after the first frame, so the even indexes 0, 2, 4 and so on are the ones kept.
    ASSERT_EQ(indexes.size(), 50u);
    for (std::size_t i = 0; i < indexes.size(); ++i)
        ASSERT_EQ(indexes[i], int(2 * i)) << "output frame " << i;
    EXPECT_EQ(log.linesSoFar().count(QStringLiteral("Frame rate is different than output")), 1);
    onQueue(consumer.queue, [&] { session->discard(); });
}

// Decoders with frame threads hand a picture out some samples after its own;
// healthy clips must not read as having gaps, a clip with a frame cut out
// still must.
TEST(KVRDecompressionSession, FrameThreadedClipsComeOutWholeAndInOrderAndOnlyARealGapIsReported)
{
    const struct {
        const char *fixture;
        // The number of frames before any cut. A clip with a cut gives one picture fewer, for
        // example 0 to 36 and then 38 to 99 when 37 is cut out.
        int frames;
        int cut; // the index cut out of the clip, -1: none
    } cases[] = {
        {"h264_longgop_index.mov", 100, -1}, // B-frames, the platform decoder
        {"h264_longgop_index.ts", 100, -1},  // B-frames, on the movie reader's codec
        {"prores_index.mov", 50, -1},
        {"h264_index_cut.ts", 100, 37},
        {"prores_index_cut.mov", 50, 23},
    };
    const VerboseTechnicalLog verbose;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        const decodingtest::TechnicalLogWindow log;
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(c.fixture), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
        const auto indexes = frameIndexes(pullFrames(session, consumer.queue, 1000));
        // Every frame there is once, in order.
        std::vector<int> expected;
        // The cut index is left out of the list and nothing is put in its place, so a session that
        // filled the gap with a duplicate of its neighbour would fail here.
        for (int i = 0; i < c.frames; ++i) {
            if (i != c.cut)
                expected.push_back(i);
        }
        EXPECT_EQ(indexes, expected);
        const QString lines = log.linesSoFar();
        // One gap, one report: the line must not come again for the frames after the gap, nor for
        // pictures that are merely still inside the decoder's threads.
        EXPECT_EQ(log.occurrences(QStringLiteral("Frame may be missing")), c.cut < 0 ? 0 : 1) << lines.toStdString();
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, MovieWithSoundIsReadyWithFramesAndAudioBuffered)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_720p50.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    EXPECT_TRUE(session->isReadyForPlayback());
    EXPECT_GE(session->status(), KVRSessionStatusReadyForPlayback);
    EXPECT_GT(session->audioSamplesBuffered(), 2001);
    // Five frames decoded, or the whole clip read (it is short).
    EXPECT_TRUE(session->numberOfFramesDecoded() >= 5 || session->status() >= KVRSessionStatusAllFramesRead);

    // One output frame at 50 frames a second: 960 sample frames each.
    std::vector<std::shared_ptr<platform::SampleBuffer>> frames;
    int audioPulls = 0;
    while (frames.size() < 100) {
        const auto more = pullFrames(session, consumer.queue, 1);
        if (more.empty())
            break;
        frames.push_back(more.front());
        // Sound is taken in step with the pictures, as a playing consumer would do it: 960 sample
        // frames for each of 50 pictures a second are 48000 a second.
        onQueue(consumer.queue, [&] { return session->nextAudioSamples(960); });
        ++audioPulls;
    }
    EXPECT_EQ(frames.size(), 100u);
    // The session's timestamp is that of the last frame handed out, not of the last one decoded,
    // which may be far ahead in the read-ahead.
    EXPECT_EQ(session->videoPresentationTimestamp(), frames.back()->outputPresentationTime());
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    // These events come once in a session that is started and not scrubbed, however many frames
    // and sound samples are pulled meanwhile.
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("readAll")), 1);
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("ready")), 1);
    EXPECT_TRUE(consumer.delegate->allOnDelegateQueue());
    onQueue(consumer.queue, [&] { session->discard(); });
}

// Nobody takes from this read-ahead: past its cushion of half a second it
// grows by turns, one 1080 picture per turn, so the clip's last frames come
// no sooner than the turns allow. The reading ends long before the decoding
// does, and every frame still comes out, in order, with the clip's end told.
TEST(KVRDecompressionSession, AReadAheadPastItsCushionGrowsByTurnsAndStillDecodesTheWholeClip)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("onair_a_prores.mov"), consumer); // 1080p 29.97, 90 frames
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    // Read after the test's thread has woken, so the time measured can only come out shorter than
    // the real one. The expectation below is a lower bound only, and a slow machine cannot break
    // it.
    const auto ready = std::chrono::steady_clock::now();
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - ready).count();

    // 15 frames make the cushion; a frame-threaded codec may hand out up to
    // 16 more for samples it took before its turns began, and the turns
    // nobody took before (the first of the process) are caught up at once.
    const double interval = std::chrono::duration<double>(KVRDecompressionSession::kReadAheadPictureInterval).count();
    const auto caughtUp = int(KVRDecompressionSession::kReadAheadTurnsCaughtUp);
    // Leaves 59 pictures less the caught-up turns that must each have waited one interval, however
    // the codec's threads hand out their first pictures.
    EXPECT_GE(seconds, (90 - 15 - 16 - caughtUp) * interval) << "the read-ahead grew faster than its turns";
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("readAll")), 1);
    // Finished speaks of the decoding: no frame has been pulled yet, and all 90 are still waiting
    // in the read-ahead.
    EXPECT_EQ(session->status(), KVRSessionStatusFinished);

    const auto frames = pullFrames(session, consumer.queue, 90);
    ASSERT_EQ(frames.size(), 90u);
    // One frame's step from each frame to the next: none is missing.
    const std::vector<int64_t> times = outputTimes(frames);
    // The step is taken from the first two frames and then asked of every later pair. A lost frame
    // would show as a double step, which a check for rising times alone would let through.
    const int64_t step = times[1] - times[0];
    ASSERT_GT(step, 0);
    for (std::size_t i = 1; i < times.size(); ++i)
        ASSERT_EQ(times[i] - times[i - 1], step) << "a frame read while the decoding waited for its turn was lost at " << i;
    // Still 90 after the pulls: this counts the pictures decoded and does not fall when they are
    // handed out.
    EXPECT_EQ(session->numberOfFramesDecoded(), 90);
    onQueue(consumer.queue, [&] { session->discard(); });
}

// The turns read-aheads grow by keep their pace on average: a taker woken
// late takes the turns it missed at once, and an idle clock gives only a few.
TEST(KVRDecompressionSession, ReadAheadTurnsKeepTheirPaceWhenTakersWakeLate)
{
    using namespace std::chrono_literals;
    const std::chrono::nanoseconds turn = KVRDecompressionSession::kReadAheadPictureInterval;
    const int64_t caughtUp = KVRDecompressionSession::kReadAheadTurnsCaughtUp;

    // An idle clock: the missed turns it gives at once, then one a turn.
    {
        // The time is passed in with each take, so the pace can be checked exactly, without
        // sleeping or depending on how busy the machine is.
        KVRDecompressionSession::ReadAheadTurns turns;
        const std::chrono::nanoseconds now = 10s;
        // Runs caughtUp + 1 times: the missed turns the clock still gives, and the one that is due
        // now.
        for (int64_t i = 0; i <= caughtUp; ++i)
            ASSERT_EQ(turns.take(now, turn), 0ns) << "turn " << i;
        EXPECT_EQ(turns.take(now, turn), turn);
        // A take is told how long to wait for the turns already given, and its own cost only moves
        // the next one. The half-size picture still waits 2 turns, and the picture after it waits
        // 2.5 instead of 3.
        EXPECT_EQ(turns.take(now, turn / 2), 2 * turn) << "a smaller picture costs less";
        EXPECT_EQ(turns.take(now, turn), 2 * turn + turn / 2);
    }
    // A taker that waited for its turn and was woken 50 ms late decodes the
    // turns that passed meanwhile without waiting.
    {
        KVRDecompressionSession::ReadAheadTurns turns;
        const std::chrono::nanoseconds start = 10s;
        for (int64_t i = 0; i <= caughtUp; ++i)
            turns.take(start, turn);
        ASSERT_EQ(turns.take(start, turn), turn);
        // Late by 50 ms on the turn it was told to wait for, which is 66 ms after the start. The
        // clock has not moved on by itself meanwhile, so the turns that came due are still there
        // to be taken.
        const std::chrono::nanoseconds woken = start + turn + 50ms;
        int atOnce = 0;
        std::chrono::nanoseconds delay = 0ns;
        // The take that ends the loop has been given its turn as well. Its delay is kept, because
        // the last check is about that turn.
        while ((delay = turns.take(woken, turn)) == 0ns)
            ++atOnce;
        // Turns at 2, 3 and 4 turns past the start are due by 66 ms.
        EXPECT_EQ(atOnce, 3);
        // The schedule is counted from the start and not from the late waking: the fifth turn is
        // due at 80 ms, so the taker woken at 66 ms waits 14 ms. Pacing from the waking would lose
        // 50 ms each time a taker is late.
        EXPECT_EQ(woken + delay, start + 5 * turn);
    }
}

// A consumer whose output keeps no deadline waits for a decoder that is
// behind: reading stalls before a sample until the test lets it go on. The
// wait ends with the frame once it is decoded, with nothing (and no later
// than the reader's end needs) when the clip ends instead, at its limit while
// the reading stays stalled, and at once on a session that decodes nothing.
TEST(KVRDecompressionSession, AWaitForTheNextFrameEndsWithItsFrameTheClipsEndOrItsLimit)
{
    using namespace std::chrono_literals;
    // One way for the wait to end. frame and atLimit are separate because a wait can end early
    // without a frame, when the clip is over or nothing is decoding.
    struct Case
    {
        const char *name;
        bool buffering;
        std::size_t stallBefore; // the sample reading stalls before (4: the end of the clip)
        bool goesOn;             // the stalled read goes on once the wait has begun
        std::chrono::milliseconds limit;
        bool frame;   // the wait ends with a frame to pull
        bool atLimit; // and only at its limit
    };
    const Case cases[] = {
        {"the frame is decoded", true, 3, true, 30000ms, true, false},
        {"the clip ends instead", true, 4, true, 30000ms, false, false},
        {"the reading stays stalled", true, 3, false, 300ms, false, true},
        {"nothing is decoding", false, 3, false, 30000ms, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Consumer consumer;
        std::mutex mutex;
        std::condition_variable changed;
        bool stalled = false;
        bool goOn = false;
        // The flag is changed under the mutex, so the reader cannot miss the signal between
        // testing the flag and going to sleep. The flag stays set, so a second call does no harm,
        // and the reader is not held again.
        const auto release = [&] {
            std::lock_guard lock(mutex);
            goOn = true;
            changed.notify_all();
        };
        auto reader = ScriptedAssetReader::create(ScriptedAssetReader::inOrder(4), 25, MediaTime(25, 1));
        // Runs where the samples are read, not on the test's thread, and holds the reading there
        // until release is called. It refers to the mutex and flags of this loop pass, so the
        // session has to be done with its reader before the pass ends.
        reader->beforeSample = [&, stall = c.stallBefore](std::size_t index) {
            if (index != stall)
                return;
            std::unique_lock lock(mutex);
            stalled = true;
            changed.notify_all();
            changed.wait(lock, [&] { return goOn; });
        };
        auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue);
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
        if (c.buffering) {
            ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
            {
                std::unique_lock lock(mutex);
                // Only once the reader has stopped is it certain which frames can still come out.
                // The 60 s are patience for a busy machine; the wait ends as soon as the stall
                // begins.
                ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return stalled; }));
            }
            // Everything before the stall, taken.
            ASSERT_EQ(outputTimes(pullFrames(session, consumer.queue, int(c.stallBefore))),
                      range(0, int64_t(c.stallBefore)));
            // The decoder is now behind: the next pull finds nothing although the clip's end has
            // not been told. This is the state a consumer waits in, also in the case where the
            // clip turns out to be over.
            ASSERT_EQ(onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); }), nullptr);
        }

        // A thread of its own, because the wait below takes up both the consumer's queue and the
        // test's thread until it ends, and neither could let the reader go on.
        std::thread goingOn([&] {
            if (!c.goesOn)
                return;
            // Released only once the wait has begun. Released earlier, the frame might be decoded
            // before the wait, which would then return without having waited at all.
            EXPECT_TRUE(session->decoderWaitedFor().waitFor(60s)) << "the wait never began";
            release();
        });
        const auto started = std::chrono::steady_clock::now();
        const bool frame = onQueue(consumer.queue, [&] { return session->waitForDecodedFrame(c.limit); });
        const auto waited = std::chrono::steady_clock::now() - started;
        // Joined before anything that can leave the test: destroying a thread that has not been
        // joined ends the whole program.
        goingOn.join();
        EXPECT_EQ(frame, c.frame);
        if (c.atLimit) {
            // The reader is still held, so nothing could have ended the wait before its 300 ms
            // were over.
            EXPECT_GE(waited, c.limit);
        } else {
            EXPECT_LT(waited, c.limit) << "woken, not timed out";
        }
        if (c.frame) {
            const auto next = onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); });
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->outputPresentationTime().value(), int64_t(c.stallBefore));
        }
        // Lets go of the reader that was left stalled on purpose. Otherwise discard would sit out
        // its own time limit waiting for that read.
        release();
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

// ---- scrubbing ------------------------------------------------------------------

TEST(KVRDecompressionSession, PreciseScrubsLandOnTheExactFrameAndGoOnWithoutAGap)
{
    const struct {
        bool quickly;
        double seconds;
        // Seconds times 25: 1.48 s is frame 37 and 2.6 s is frame 65. The last scrub goes back to
        // frame 10, so moving against the direction of play is covered too.
        int index;
    } cases[] = {{true, 1.48, 37}, {false, 2.6, 65}, {true, 3.0, 75}, {false, 0.4, 10}};

    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_longgop_index.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    ASSERT_EQ(frameIndexes(pullFrames(session, consumer.queue, 3)), (std::vector<int>{0, 1, 2}));

    // Starts at 1 for the readiness reported after startBuffering. Each scrub then waits for the
    // next one by number, so an old event cannot pass for the new.
    int readyCalls = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        onQueue(consumer.queue, [&] { session->scrubToTime(c.seconds, c.quickly, true); });
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready"), ++readyCalls));
        // A slow scrub near the end may have read the rest already.
        EXPECT_GE(session->status(), KVRSessionStatusReadyForPlayback);
        const auto indexes = frameIndexes(pullFrames(session, consumer.queue, 10));
        // The latest scrub, to frame 75, leaves 25 of the clip's 100 frames, so ten are there to
        // take in each case.
        ASSERT_EQ(indexes.size(), std::min<std::size_t>(10, std::size_t(100 - c.index)));
        for (std::size_t i = 0; i < indexes.size(); ++i)
            EXPECT_EQ(indexes[i], c.index + int(i)) << "frame " << i << " after the scrub";
    }
    // One readiness per scrub, and no more.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // An empty block runs after all that was queued before it on the serial queue. A second
    // readiness sent during the pause has therefore been recorded when the count is read.
    onQueue(consumer.queue, [] {});
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("ready")), readyCalls);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSession, ScrubForgetsADropOrRepeatPendingFromTheOldTime)
{
    const struct {
        const char *fixture;
        MediaTime output;
        double seconds;
        // 2.0 s is frame 50 of the clip with 25 frames a second, and 0.5 s is frame 25 of the one
        // with 50. After the scrub the pattern starts afresh; a skip kept from before would make
        // the second list begin at 26.
        std::vector<int> expected;
    } cases[] = {
        // The first pull leaves frame 0 to be shown again.
        {"h264_longgop_index.ts", MediaTime(1, 50), 2.0, {50, 50, 51, 51}},
        // The first pull leaves the next frame to be skipped.
        {"h264_index_50.ts", MediaTime(1, 25), 0.5, {25, 27, 29, 31}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(c.fixture), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] {
            session->setOutputFrameDuration(c.output);
            return session->startBuffering();
        }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        // One pull and no more: it stops half-way through a pair, which is what leaves a repeat or
        // a skip pending for the scrub to forget.
        ASSERT_EQ(frameIndexes(pullFrames(session, consumer.queue, 1)), std::vector<int>{0});

        onQueue(consumer.queue, [&] { session->scrubToTime(c.seconds, false, true); });
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready"), 2));
        EXPECT_EQ(frameIndexes(pullFrames(session, consumer.queue, int(c.expected.size()))), c.expected);
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSession, PicturesFlushedByAScrubDoNotMakeTheSessionReady)
{
    // Six samples read and the reader not finished; the decoder needs six
    // frames and holds back the last one, so the session is not ready.
    Consumer consumer;
    auto reader = ScriptedAssetReader::create(ScriptedAssetReader::inOrder(6), 25, MediaTime(25, 1));
    // At the end of a clip a session need not wait for more frames. Keeping the end from being
    // told leaves the number of decoded pictures as the only way to become ready.
    reader->finishes = false;
    const auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue, {}, 6, true);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    const std::chrono::milliseconds patience = std::chrono::seconds(60);
    // Five of the six needed: the session is one picture short of ready, so a held picture counted
    // by mistake would tip it over. No event tells of this state, so it is polled.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return session->numberOfFramesDecoded() == 5; }, patience));

    // The scrub throws the held picture away with the rest.
    onQueue(consumer.queue, [&] { session->scrubToTime(0.0, false, true); });
    // Back at zero means that the flush has run. Checking for the absent "ready" before that would
    // prove nothing.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return session->numberOfFramesDecoded() == 0; }, patience));
    onQueue(consumer.queue, [] {});
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("ready")), 0);
    EXPECT_FALSE(session->isReadyForPlayback());
    EXPECT_EQ(session->decodedFrameCount(), 0);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSession, SilencePulledBeforeBufferingIsNotOwedByTheClip)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_720p50.ts"), consumer);
    ASSERT_EQ(session->content(), KVRSessionContentVideoAndAudio);
    onQueue(consumer.queue, [&] { return session->nextAudioSamples(960); });
    // 960 sample frames of 4 bytes each are 3840 bytes of silence handed out in place of sound.
    // Starting to buffer must set the count back to zero, or the clip's own sound would begin with
    // that debt.
    ASSERT_EQ(session->audioBytesToDiscard(), 960u * 4);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    EXPECT_EQ(session->audioBytesToDiscard(), 0u);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSession, QuickScrubReportsReadinessOnceForTheLastOfTwo)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_longgop_index.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    // Both scrubs go in one block, so the second is asked for before the queue can deliver a
    // readiness for the first.
    onQueue(consumer.queue, [&] {
        session->scrubToTime(1.0, true, true);
        session->scrubToTime(2.0, true, true);
    });
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready"), 2));
    // 2.0 s is frame 50. Frame 25 here would mean that the first scrub's pictures were kept.
    EXPECT_EQ(frameIndexes(pullFrames(session, consumer.queue, 1)), std::vector<int>{50});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    onQueue(consumer.queue, [] {});
    // One for the start and one for the two scrubs together. The pause and the empty block before
    // this give a stray third call the time to arrive.
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("ready")), 2);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSession, ImpreciseScrubStartsAtAKeyFrameAtOrBeforeTheTime)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_longgop_index.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    // The last argument set to false asks for speed over accuracy: the session may start at a
    // frame from which decoding can begin, without working its way to the exact one.
    onQueue(consumer.queue, [&] { session->scrubToTime(3.0, false, false); });
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready"), 2));
    const auto indexes = frameIndexes(pullFrames(session, consumer.queue, 5));
    ASSERT_EQ(indexes.size(), 5u);
    // 3.0 s is frame 75. How far before it the start falls depends on where the clip has its key
    // frames, so only the upper bound is checked. A later start would have skipped the frame asked
    // for.
    EXPECT_LE(indexes[0], 75);
    for (std::size_t i = 1; i < indexes.size(); ++i)
        EXPECT_EQ(indexes[i], indexes[0] + int(i));
    onQueue(consumer.queue, [&] { session->discard(); });
}

// ---- stop and discard -----------------------------------------------------------

TEST(KVRDecompressionSession, DiscardLeavesNothingRunningWhateverTheSessionWasDoing)
{
    // JustStarted goes on without waiting for "ready", so discard may meet the reading and
    // decoding at any early stage. The other moments are reached after that event.
    enum class Moment { JustStarted, Ready, Playing, Scrubbing, Stopped, Finished };
    const Moment moments[] = {Moment::JustStarted, Moment::Ready,   Moment::Playing,
                              Moment::Scrubbing,   Moment::Stopped, Moment::Finished};
    for (const Moment moment : moments) {
        SCOPED_TRACE(int(moment));
        Consumer consumer;
        auto session = openSession(QStringLiteral("h264_720p50.ts"), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
        if (moment != Moment::JustStarted) {
            ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        }
        // Playing stops after 20 pictures with the clip still under way, while Finished pulls
        // until nothing comes. Its 1000 only bounds the loop.
        if (moment == Moment::Playing || moment == Moment::Finished) {
            for (int i = 0; i < (moment == Moment::Finished ? 1000 : 20); ++i) {
                if (pullFrames(session, consumer.queue, 1).empty())
                    break;
                onQueue(consumer.queue, [&] { return session->nextAudioSamples(960); });
            }
        }
        if (moment == Moment::Scrubbing)
            onQueue(consumer.queue, [&] { session->scrubToTime(1.0, false, true); });
        if (moment == Moment::Stopped)
            onQueue(consumer.queue, [&] { session->stopBuffering(); });

        onQueue(consumer.queue, [&] { session->discard(); });
        EXPECT_EQ(session->status(), KVRSessionStatusDiscarded);
        // Calls queued before discard still arrive; then nothing holds the
        // session: no block of it is queued or running anywhere.
        onQueue(consumer.queue, [] {});
        // Taken once the calls queued before the discard have been delivered. Any growth in this
        // list afterwards is a call made by a session already discarded.
        const QStringList callsAtDiscard = consumer.delegate->calls();
        EXPECT_EQ(session.use_count(), 1);
        EXPECT_EQ(onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); }), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        onQueue(consumer.queue, [] {});
        EXPECT_EQ(consumer.delegate->calls().size(), callsAtDiscard.size())
            << consumer.delegate->calls().join(QLatin1Char(' ')).toStdString();
    }
}

TEST(KVRDecompressionSession, AScrubUnderWayWhenTheSessionIsDiscardedLeavesItDiscarded)
{
    // The scrub's seek is held until discard has marked the session; the scrub
    // then finishes and must not bring a buffering status back.
    std::mutex mutex;
    std::condition_variable changed;
    bool seeking = false;
    bool released = false;
    Consumer consumer;
    auto reader = ScriptedAssetReader::create(ScriptedAssetReader::inOrder(400), 25, MediaTime(25, 1));
    reader->beforeSeek = [&] {
        // Says that the seek has been reached, then waits until the test lets it go. Two flags are
        // needed, because the test must know the scrub is under way before it discards.
        std::unique_lock lock(mutex);
        seeking = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    // The call returns although the seek is being held, so the seek is not made on the consumer's
    // queue. That leaves the queue free for the discard.
    onQueue(consumer.queue, [&] { session->scrubToTime(1.0, false, true); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return seeking; }));
    }
    // Discard waits for the scrub under way and keeps the consumer's queue busy meanwhile, so it
    // gets a thread of its own and this one stays free to release the seek.
    std::thread discarding([&] { onQueue(consumer.queue, [&] { session->discard(); }); });
    // The status is read without going through the queue, which is taken up by the discard. Seeing
    // it change proves that the mark is set before the wait for the scrub.
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return session->status() == KVRSessionStatusDiscarded; },
                                         std::chrono::seconds(60)));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    discarding.join();
    EXPECT_EQ(session->status(), KVRSessionStatusDiscarded);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The scrub's block may drop its reference a little after discard has returned, so the count
    // is polled with a time limit.
    while (session.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Asked again now that the scrub has had its time to end, since its last steps are where a
    // buffering status could be written over the discarded one.
    EXPECT_EQ(session->status(), KVRSessionStatusDiscarded);
    EXPECT_EQ(session.use_count(), 1);
}

TEST(KVRDecompressionSession, DiscardDoesNotWaitForEverOnAStalledRead)
{
    const decodingtest::TechnicalLogWindow log;
    std::mutex mutex;
    std::condition_variable changed;
    bool stalled = false;
    bool released = false;
    Consumer consumer;
    auto reader = ScriptedAssetReader::create(ScriptedAssetReader::inOrder(400), 25, MediaTime(25, 1));
    // The reading is stopped before the thirty-first sample and stays stopped until after the
    // discard has returned, so only discard's own limit can end its wait.
    reader->beforeSample = [&](std::size_t index) {
        if (index != 30)
            return;
        std::unique_lock lock(mutex);
        stalled = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    auto session = ScriptedSession::create(reader, consumer.delegate, consumer.queue);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return stalled; }));
    }

    const auto start = std::chrono::steady_clock::now();
    onQueue(consumer.queue, [&] { session->discard(); });
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound shows that discard did wait for the read, with 100 ms allowed for timing.
    // The upper one is wide, so that a busy machine does not count as waiting for ever.
    EXPECT_GE(waited, KVRDecompressionSession::kDiscardWaitLimit - std::chrono::milliseconds(100));
    EXPECT_LT(waited, KVRDecompressionSession::kDiscardWaitLimit + std::chrono::seconds(20));
    EXPECT_EQ(session->status(), KVRSessionStatusDiscarded);
    // Giving up must leave a trace in the log, since the loop still runs and holds the session
    // after discard has returned.
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("still reading or decoding"))) << log.linesSoFar().toStdString();

    // The read comes back: the loop ends and lets go of the session.
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(session.use_count(), 1);
}

TEST(KVRDecompressionSession, StoppedSessionForgetsItsDelegate)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("h264_longgop_index.ts"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    onQueue(consumer.queue, [&] { session->stopBuffering(); });
    EXPECT_EQ(session->status(), KVRSessionStatusStopped);
    EXPECT_EQ(session->delegate(), nullptr);
    // Counted after the stop, as the starting point for the silence that the scrub must keep.
    const int calls = int(consumer.delegate->calls().size());
    // A scrub of a stopped session reads again but tells nobody.
    onQueue(consumer.queue, [&] { session->scrubToTime(1.0, true, true); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    onQueue(consumer.queue, [] {});
    // The stop dropped the delegate, so the scrub has nobody to tell. The pause and the empty
    // block before this make room for a call that should not come.
    EXPECT_EQ(int(consumer.delegate->calls().size()), calls);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSession, CaptionSamplesArePulledInTheOrderRead)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("captions_608.mov"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    // Waits for the whole clip, so that an empty pull below means there are no more captions and
    // not that they are still to be read.
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    std::vector<std::shared_ptr<platform::SampleBuffer>> captions;
    onQueue(consumer.queue, [&] {
        while (auto caption = session->nextClosedCaptionSampleBuffer())
            captions.push_back(caption);
    });
    ASSERT_FALSE(captions.empty());
    for (std::size_t i = 0; i < captions.size(); ++i) {
        EXPECT_EQ(captions[i]->formatDescription()->mediaType(), platform::FormatDescription::kMediaTypeClosedCaption);
        if (i > 0) {
            // Not strictly later: captions may share a time, but none may come before the one
            // pulled ahead of it.
            EXPECT_GE(captions[i]->presentationTime(), captions[i - 1]->presentationTime());
        }
    }
    // Only captions were taken, so all 50 pictures read are still buffered. The text is compared
    // from its start, which leaves the rest of the description free to change.
    EXPECT_TRUE(session->debugDescription().startsWith(QStringLiteral("\nFrames read: 50\nFrames buffered: 50\n")))
        << session->debugDescription().toStdString();
    onQueue(consumer.queue, [&] { session->discard(); });
}

// A discarded session may stay held for a while (a block on its way, a
// consumer's list): its decoder, and the threads of its codec, must not wait
// for the last reference, which may go on any queue or at the program's end.
TEST(KVRDecompressionSession, DiscardFreesTheDecoderAndItsCodecThreadsWhileTheSessionIsStillHeld)
{
    // Frame-threaded codecs on a context of their own (.mov) and on the
    // movie reader's (.ts); stopped before the discard, or not.
    const struct {
        const char *file;
        bool stopFirst;
    } cases[] = {
        {"h264_longgop_index.mov", false},
        {"h264_longgop_index.ts", false},
        {"prores_1080p25.mov", true},
    };
    {
        // The threads a first session starts for the whole process (the
        // dispatch pool's supervisor and timer thread, the shared surfaces'
        // server) stay: one plays before anything is counted.
        Consumer consumer;
        const auto first = openSession(QString::fromLatin1(cases[0].file), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] { return first->startBuffering(); }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        ASSERT_EQ(pullFrames(first, consumer.queue, 3).size(), 3u);
        onQueue(consumer.queue, [&] { first->discard(); });
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Counts are compared with the state just before the session, not with zero, so decoders
        // or threads held elsewhere in the process do not matter.
        const int decodersBefore = KVRDecoderProtocol::liveDecoderCount();
        const int threadsBefore = vantelo::test::threadsBesideTheDispatchPool();
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(c.file), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        EXPECT_EQ(KVRDecoderProtocol::liveDecoderCount(), decodersBefore + 1);
        // These frames outlive the decoder on purpose: they are read again after the discard, to
        // show that their pictures do not depend on it.
        const auto held = pullFrames(session, consumer.queue, 3);
        ASSERT_EQ(held.size(), 3u);

        if (c.stopFirst)
            onQueue(consumer.queue, [&] { session->stopBuffering(); });
        onQueue(consumer.queue, [&] { session->discard(); });
        // Checked at once, without polling: the decoder has to be gone when discard returns,
        // although the test still holds the session. Threads may take a moment longer to leave the
        // process, so they are given up to 10 s.
        EXPECT_EQ(KVRDecoderProtocol::liveDecoderCount(), decodersBefore);
        EXPECT_TRUE(vantelo::test::spinUntil(
            [&] { return vantelo::test::threadsBesideTheDispatchPool() <= threadsBefore; }, std::chrono::seconds(10)))
            << threadsBefore << " threads beside the pool's before the session, "
            << vantelo::test::threadsBesideTheDispatchPool() << " now";
        // The frames handed out stay whole.
        for (const auto &frame : held)
            EXPECT_GT(frameIndex(frame), -1);
        EXPECT_EQ(session->status(), KVRSessionStatusDiscarded);
    }
}
