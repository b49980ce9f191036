#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "tests/doubles/SessionTestSupport.h"
#include "TestSupport.h"

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QFile>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using platform::MediaTime;
using sessiontest::onQueue;
using sessiontest::RecordingSessionDelegate;

namespace {

struct Consumer
{
    platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("test.consumer"));
    std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>(queue);
};

std::shared_ptr<KVRDecompressionSession> openSession(const QString &fixture, const Consumer &consumer)
{
    auto session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(vantelo::test::fixturePath(fixture)),
                                                              consumer.delegate, consumer.queue);
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize"))) << qPrintable(fixture);
    return session;
}

// The bytes of a WAV file's "data" chunk.
QByteArray wavSampleData(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    qsizetype at = 12; // after "RIFF", its size and "WAVE"
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        uint32_t size = 0;
        std::memcpy(&size, bytes.constData() + at + 4, 4); // little-endian, as this machine
        if (id == "data")
            return bytes.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

// A still of the given length at 25 frames a second, buffered and ready.
std::shared_ptr<KVRDecompressionSession> bufferedStill(const Consumer &consumer, MediaTime duration)
{
    auto session = openSession(QStringLiteral("bars_1920x1080.png"), consumer);
    EXPECT_TRUE(session->isStillImage());
    EXPECT_TRUE(onQueue(consumer.queue, [&] {
        session->setDuration(duration);
        session->setDecompressSize(QSizeF(320, 180));
        return session->startBuffering();
    }));
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll"), duration < MediaTime(10, 1) ? 1 : 0));
    return session;
}

} // namespace

TEST(KVRDecompressionSessionSound, PulledAudioOfAWAVFileIsItsSampleDataByteForByte)
{
    const QString path = vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.wav"));
    const QByteArray expected = wavSampleData(path);
    ASSERT_EQ(expected.size(), 2 * 48000 * 4);

    Consumer consumer;
    const auto session = openSession(QStringLiteral("tone_48k_stereo.wav"), consumer);
    EXPECT_EQ(session->content(), KVRSessionContentVideoAndAudio);
    ASSERT_TRUE(onQueue(consumer.queue, [&] {
        session->setDecompressSize(QSizeF(320, 240));
        return session->startBuffering();
    }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    // Pulled once everything is read, so that no pull runs short.
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    EXPECT_EQ(session->audioSamplesBuffered(), 96000);
    EXPECT_DOUBLE_EQ(session->bufferCompletionPercentage(), 0.2);

    QByteArray pulled;
    std::shared_ptr<platform::SampleBuffer> firstFrame;
    for (int pull = 0; pull < 50; ++pull) {
        onQueue(consumer.queue, [&] {
            const auto frame = session->nextVideoSampleBuffer();
            ASSERT_NE(frame, nullptr) << pull;
            if (!firstFrame)
                firstFrame = frame;
            EXPECT_EQ(frame, firstFrame) << "every pull hands out the one black frame";
            const uint8_t *samples = session->nextAudioSamples(1920);
            pulled.append(reinterpret_cast<const char *>(samples), 1920 * 4);
        });
    }
    EXPECT_TRUE(pulled == expected);
    EXPECT_EQ(session->audioBytesToDiscard(), 0u);

    // Black in video range, at the size asked.
    const auto &picture = firstFrame->imageBuffer();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width(), 320);
    ASSERT_EQ(picture->lockBaseAddress(platform::PixelBuffer::LockReadOnly), platform::PixelBufferResult::Success);
    const uint8_t *black = picture->baseAddress();
    EXPECT_EQ(black[0], 0x80);
    EXPECT_EQ(black[1], 0x10);
    picture->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);

    // Everything pulled: the clip is over, before the next audio pull has
    // consumed the last one's bytes (an output pulls the picture first).
    onQueue(consumer.queue, [&] {
        EXPECT_TRUE(session->isFinishedPlaying());
        EXPECT_EQ(session->nextVideoSampleBuffer(), nullptr);
    });
    onQueue(consumer.queue, [&] { session->discard(); });
}

// A sound file plays from its first real sample: from the start, from an in
// point and after a scrub, with the session's output in 32-bit float. The
// counting ramp (sample s carries s / 2^23 on both channels) shows its first
// sample exactly. AAC and MP3 carry a 1 kHz sine that starts at the file's
// first real sample, after the encoder's priming (an edit list, an encoder
// tag): it must start in phase and at its full level, neither after the
// priming's silence nor faded in by a decoder that starts cold. In points and
// scrubs of compressed files start at the nearest packet.
TEST(KVRDecompressionSessionSound, PlaysFromTheFilesFirstRealSampleAtTheStartAnInPointAndAfterAScrub)
{
    struct Case {
        const char *file;
        double inPoint; // 0: none
        double scrubTo; // below 0: no scrub
        int64_t first;  // the file's frame the sound should start with
        bool ramp;      // else the sine
    };
    const Case cases[] = {
        {"onair_f_ramp.wav", 0, -1, 0, true},
        {"onair_f_ramp.wav", 0.25, -1, 12000, true},
        {"onair_f_ramp.wav", 0, 1.0, 48000, true},
        {"aac_sine_from_start.m4a", 0, -1, 0, false},
        {"aac_sine_from_start.m4a", 0.5, -1, 23 * 1024, false}, // 24000 frames: packet 23 and 448
        {"aac_sine_from_start.m4a", 0, 0.25, 12 * 1024, false}, // 12000 frames: packet 11 and 736
        {"tone_cover_jpeg.mp3", 0, -1, 0, false},
        {"tone_cover_jpeg.mp3", 0.5, -1, 21 * 1152, false}, // 24000 frames: packet 20 and 960
        {"tone_cover_jpeg.mp3", 0, 1.0, 42 * 1152, false},  // 48000 frames: packet 41 and 768
    };
    constexpr int kPull = 1920;
    constexpr int kPulls = 4;
    platform::AudioStreamBasicDescription floatStereo = platform::linearPCM16(48000, 2);
    floatStereo.formatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked;
    floatStereo.bitsPerChannel = 32;
    floatStereo.bytesPerFrame = floatStereo.bytesPerPacket = 8;

    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(c.inPoint) + " scrubbed to "
                     + std::to_string(c.scrubTo));
        Consumer consumer;
        const auto session = openSession(QString::fromLatin1(c.file), consumer);
        ASSERT_TRUE(onQueue(consumer.queue, [&] {
            session->setOutputAudioStreamBasicDescription(floatStereo);
            session->setDecompressSize(QSizeF(64, 36));
            if (c.inPoint > 0)
                session->setInPoint(c.inPoint);
            return session->startBuffering();
        }));
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        if (c.scrubTo >= 0) {
            onQueue(consumer.queue, [&] { session->scrubToTime(c.scrubTo, true, true); });
            ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready"), 2));
        }
        ASSERT_TRUE(vantelo::test::spinUntil([&] { return session->audioSamplesBuffered() >= kPull * kPulls; }));

        // Left channel, then right, of every frame pulled.
        std::vector<float> sound(std::size_t(2 * kPull * kPulls));
        for (int pull = 0; pull < kPulls; ++pull) {
            onQueue(consumer.queue, [&] {
                EXPECT_NE(session->nextVideoSampleBuffer(), nullptr);
                if (const uint8_t *bytes = session->nextAudioSamples(kPull))
                    std::memcpy(sound.data() + 2 * kPull * pull, bytes, 2 * kPull * sizeof(float));
                else
                    ADD_FAILURE() << "no sound at pull " << pull;
            });
        }
        onQueue(consumer.queue, [&] { session->discard(); });

        const auto left = [&](int64_t j) { return double(sound.at(std::size_t(2 * j))); };
        if (c.ramp) {
            int64_t wrong = -1;
            for (int64_t j = 0; j < kPull * kPulls && wrong < 0; ++j) {
                const double expected = double(c.first + j) / 8388608.0;
                if (left(j) != expected || double(sound.at(std::size_t(2 * j + 1))) != expected)
                    wrong = j;
            }
            EXPECT_EQ(wrong, -1) << "frame " << wrong << " carries sample " << std::lround(left(wrong) * 8388608.0)
                                 << ", not " << c.first + wrong;
            continue;
        }
        // The sine's level once the decoder has long settled.
        const auto rms = [&](int64_t from, int64_t to) {
            double power = 0;
            for (int64_t j = from; j < to; ++j)
                power += left(j) * left(j);
            return std::sqrt(power / double(to - from));
        };
        const double level = rms(4080, 4080 + 48 * 75); // whole cycles
        ASSERT_GT(level, 0.03);
        // In phase: the lag of best match with the file's sine from `first`
        // on is 0 (a cycle is 48 frames).
        const auto ideal = [&](int64_t j) { return std::sqrt(2.0) * level * std::sin(2 * M_PI * double(c.first + j) / 48.0); };
        int64_t bestLag = 0;
        double best = -1e9;
        for (int64_t lag = -24; lag < 24; ++lag) {
            double sum = 0;
            for (int64_t j = 1024; j < 4096; ++j)
                sum += left(j) * ideal(j - lag);
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_LE(std::abs(bestLag), 1) << "the sound is out of place by " << bestLag << " frames (mod 48)";
        // At that level and that sine from the first frame on, within the
        // codec's error: not the priming's silence, not faded in.
        for (int64_t from = 0; from < 1152; from += 192) // whole cycles
            EXPECT_NEAR(rms(from, from + 192), level, 0.05 * level) << "frames " << from << " to " << from + 192;
        double error = 0;
        for (int64_t j = 0; j < 1024; ++j)
            error = std::max(error, std::abs(left(j) - ideal(j)));
        EXPECT_LT(error, 0.2 * level) << "the first frames differ from the file's sine";
    }
}

TEST(KVRDecompressionSessionStill, LongStillTellsItsEndTenSecondsAheadAndFinishesAfterItsDuration)
{
    Consumer consumer;
    const auto session = bufferedStill(consumer, MediaTime(30, 1));
    // Read at once, but told only when 10 s remain.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session->status() != KVRSessionStatusFinished && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(session->status(), KVRSessionStatusFinished);
    onQueue(consumer.queue, [] {});
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("readAll")), 0);
    // 30 s remain of a 10 s read-ahead.
    EXPECT_DOUBLE_EQ(session->bufferCompletionPercentage(), 1.0);

    std::shared_ptr<platform::SampleBuffer> frame;
    auto pull = [&](int times) {
        for (int i = 0; i < times; ++i)
            frame = onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); });
        onQueue(consumer.queue, [] {}); // the calls queued so far have run
    };
    pull(501); // at 20.00 s: 10 s remain
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(session->videoPresentationTimestamp(), MediaTime(500, 25));
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("readAll")), 0);
    pull(1); // 20.04 s
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("readAll")), 1);
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("decompressAll")), 1);
    pull(248); // 29.96 s: the last of its 750 frames
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(session->isFinishedPlaying());
    pull(1); // 30.00 s: past its end
    EXPECT_EQ(frame, nullptr);
    EXPECT_TRUE(session->isFinishedPlaying());
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("readAll")), 1);
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("decompressAll")), 1);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSessionStill, ScrubbedStillMovesToAWholeFrameAndSaysItIsReady)
{
    const struct {
        MediaTime duration;
        QStringList callsAfterScrub;
    } cases[] = {
        // A short still is read and done at once, and again when its
        // restarted reading ends.
        {MediaTime(5, 1),
         {QStringLiteral("ready"), QStringLiteral("readAll"), QStringLiteral("decompressAll"), QStringLiteral("readAll"),
          QStringLiteral("decompressAll")}},
        {MediaTime(30, 1), {QStringLiteral("ready")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.duration.toString().toStdString());
        Consumer consumer;
        const auto session = bufferedStill(consumer, c.duration);
        consumer.delegate->clear();
        onQueue(consumer.queue, [&] { session->scrubToTime(3.5, false, true); });
        ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
        EXPECT_EQ(session->videoPresentationTimestamp(), MediaTime(87, 25));
        if (c.callsAfterScrub.size() > 1) {
            ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll"), 2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        onQueue(consumer.queue, [] {});
        EXPECT_EQ(consumer.delegate->calls(), c.callsAfterScrub);
        onQueue(consumer.queue, [&] { session->discard(); });
    }
}

TEST(KVRDecompressionSessionSound, SoundShorterThanTheWaitIsReadyWhenReadingEnds)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("tone_50ms.wav"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    EXPECT_GE(session->status(), KVRSessionStatusAllFramesRead);
    EXPECT_EQ(session->audioSamplesBuffered(), 2400);
    onQueue(consumer.queue, [&] {
        // No decode size: no black frame could be made, and none is shown.
        EXPECT_EQ(session->nextVideoSampleBuffer(), nullptr);
        const uint8_t *samples = session->nextAudioSamples(2400);
        ASSERT_NE(samples, nullptr);
    });
    EXPECT_EQ(session->audioBytesToDiscard(), 0u);
    onQueue(consumer.queue, [&] { session->discard(); });
}

// An output may ask from the moment buffering starts, before the ring the
// reading queue makes exists: the answers are "not finished" and silence,
// and (under the thread checker) the ring is handed over cleanly.
TEST(KVRDecompressionSessionSound, PullsFromTheStartOfBufferingFindTheRingOrSilence)
{
    Consumer consumer;
    const auto session = openSession(QStringLiteral("tone_50ms.wav"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] { return session->startBuffering(); }));
    int pulls = 0;
    while (session->status() < KVRSessionStatusAllFramesRead && pulls < 20000) {
        onQueue(consumer.queue, [&] {
            EXPECT_FALSE(session->isFinishedPlaying());
            EXPECT_NE(session->nextAudioSamples(1), nullptr);
        });
        ++pulls;
    }
    EXPECT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSessionSound, QuickScrubOfALongSoundIsReadyOnceItsAudioIsBuffered)
{
    // Longer than the 10 s read ahead: reading pauses before the end.
    Consumer consumer;
    const auto session = openSession(QStringLiteral("tone_15s.wav"), consumer);
    ASSERT_TRUE(onQueue(consumer.queue, [&] {
        session->setDecompressSize(QSizeF(64, 36));
        return session->startBuffering();
    }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready")));

    onQueue(consumer.queue, [&] { session->scrubToTime(2.0, true, true); });
    EXPECT_EQ(session->status(), KVRSessionStatusReadyForPlayback);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("ready"), 2, std::chrono::seconds(20)));
    EXPECT_GT(session->audioSamplesBuffered(), 4003);
    EXPECT_LT(session->status(), KVRSessionStatusAllFramesRead);
    EXPECT_NE(onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); }), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    onQueue(consumer.queue, [] {});
    EXPECT_EQ(consumer.delegate->count(QStringLiteral("ready")), 2);
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSessionStill, PlaceholderKeepsTransparencyAndPlaysTheDurationGiven)
{
    Consumer consumer;
    const auto session = KVRDecompressionSession::createWithLiveEvent(consumer.delegate, consumer.queue);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    EXPECT_FALSE(session->isStillImage());
    EXPECT_EQ(session->content(), KVRSessionContentVideoOnly);
    ASSERT_TRUE(onQueue(consumer.queue, [&] {
        session->setKeepTransparency(true);
        session->setDuration(MediaTime(2, 1));
        session->setDecompressSize(QSizeF(192, 108));
        return session->startBuffering();
    }));
    EXPECT_EQ(session->bufferFormat(), platform::kPixelFormat32BGRA);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    EXPECT_EQ(session->playbackDuration(), MediaTime(2, 1));

    int shown = 0;
    for (int pull = 0; pull < 100; ++pull) {
        const auto frame = onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); });
        if (!frame)
            break;
        ++shown;
        EXPECT_EQ(frame->imageBuffer()->pixelFormat(), platform::kPixelFormat32BGRA);
    }
    // 2 s at 25 frames a second.
    EXPECT_EQ(shown, 50);
    EXPECT_TRUE(session->isFinishedPlaying());
    onQueue(consumer.queue, [&] { session->discard(); });
}

TEST(KVRDecompressionSessionStill, StillThatYieldsNoFrameIsSkipped)
{
    const decodingtest::TechnicalLogWindow log;
    Consumer consumer;
    auto reader = sessiontest::ScriptedAssetReader::create({}, 25, MediaTime(25, 1));
    reader->scriptedAssetType = KVRAssetTypeImage;
    reader->finishes = false;
    const auto session = sessiontest::ScriptedSession::create(reader, consumer.delegate, consumer.queue);
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("initialize")));
    ASSERT_TRUE(onQueue(consumer.queue, [&] {
        session->setDuration(MediaTime(20, 1));
        return session->startBuffering();
    }));
    ASSERT_TRUE(consumer.delegate->waitFor(QStringLiteral("decompressAll")));
    EXPECT_EQ(consumer.delegate->calls(),
              (QStringList{QStringLiteral("initialize"), QStringLiteral("ready"), QStringLiteral("readAll"),
                           QStringLiteral("decompressAll")}));
    EXPECT_EQ(session->status(), KVRSessionStatusFinished);
    EXPECT_TRUE(session->isFinishedPlaying());
    EXPECT_EQ(onQueue(consumer.queue, [&] { return session->nextVideoSampleBuffer(); }), nullptr);
    EXPECT_TRUE(log.linesSoFar().contains(QStringLiteral("Image could not be decoded. Skipping item.")));
    onQueue(consumer.queue, [&] { session->discard(); });
}
