#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "tests/doubles/SessionTestSupport.h"
#include "TestSupport.h"

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QFile>

#include <chrono>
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
