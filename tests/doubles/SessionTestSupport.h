#pragma once

// Helpers of the tests of sessions and of their consumers: a consumer that
// records what it is told, and a scripted reader and decoder (behind the
// reader and decoder interfaces) that hand the session frames in an exact
// order, with failures where asked.

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "platform/BlockBuffer.h"
#include "platform/Dispatch.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace sessiontest {

using platform::MediaTime;

// Records every delegate call by name, in order, and the queue it came on.
class RecordingSessionDelegate : public KVRDecompressionSessionDelegate
{
public:
    explicit RecordingSessionDelegate(platform::DispatchQueuePtr queue = nullptr) : m_queue(std::move(queue)) {}

    void decompressionSessionDidInitialize(KVRSessionBase *s) override { record("initialize", s); }
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *s) override { record("ready", s); }
    void decompressionSessionDidReadAllFrames(KVRSessionBase *s) override { record("readAll", s); }
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *s) override { record("decompressAll", s); }
    bool shouldInverseFieldOrder() override { return inverseFieldOrder; }

    int count(const QString &name) const
    {
        std::lock_guard lock(m_mutex);
        return int(m_calls.count(name));
    }
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    // Waits (at most the timeout) until `name` has come `times` times.
    bool waitFor(const QString &name, int times = 1, std::chrono::seconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.count(name) >= times; });
    }
    // Every call came on the delegate queue given.
    bool allOnDelegateQueue() const
    {
        std::lock_guard lock(m_mutex);
        return m_allOnQueue;
    }

    bool inverseFieldOrder = false;

private:
    void record(const QString &name, KVRSessionBase *)
    {
        std::lock_guard lock(m_mutex);
        if (m_queue && !m_queue->isCurrent())
            m_allOnQueue = false;
        m_calls.append(name);
        m_changed.notify_all();
    }

    const platform::DispatchQueuePtr m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_calls;
    bool m_allOnQueue = true;
};

// A movie of synthetic video samples (one byte each), delivered in the order
// given, with the presentation and decoding times given.
class ScriptedAssetReader : public KVRAssetReader
{
public:
    struct Sample
    {
        int64_t pts = 0;
        int64_t dts = 0;
        int64_t duration = 1;
        bool doNotDisplay = false;
    };

    static std::shared_ptr<ScriptedAssetReader> create(std::vector<Sample> samples, int32_t timescale,
                                                       MediaTime frameRate)
    {
        return std::shared_ptr<ScriptedAssetReader>(new ScriptedAssetReader(std::move(samples), timescale, frameRate));
    }

    // Samples in presentation order, durations 1 / rate.
    static std::vector<Sample> inOrder(int count, int64_t duration = 1, int64_t first = 0)
    {
        std::vector<Sample> samples;
        for (int i = 0; i < count; ++i)
            samples.push_back({first + i * duration, first + i * duration, duration});
        return samples;
    }

    void loadInfoWithMetadata(bool, CompletionHandler handler) override
    {
        m_assetType = scriptedAssetType;
        m_isValid = true;
        m_videoFormatDescription = platform::FormatDescription::createVideo(platform::FourCC("avc1"), 16, 16);
        handler();
    }
    double framerate() const override { return m_frameRate.seconds(); }
    MediaTime frameRateAsCMTime() const override { return m_frameRate; }
    MediaTime duration() const override
    {
        int64_t total = 0;
        for (const Sample &s : m_samples)
            total += s.duration;
        return MediaTime(total, m_timescale);
    }
    MediaTime syncPTS() const override { return syncTime; }
    std::shared_ptr<platform::SampleBuffer> nextSampleBufferForTrackIndex(int32_t *) override
    {
        if (beforeSample)
            beforeSample(m_next);
        if (m_next >= m_samples.size()) {
            m_finishedReading = finishes;
            return nullptr;
        }
        const Sample &s = m_samples[m_next++];
        platform::SampleBuffer::Timing timing{MediaTime(s.duration, m_timescale), MediaTime(s.pts, m_timescale),
                                              MediaTime(s.dts, m_timescale)};
        auto sample = platform::SampleBuffer::createWithBlock(platform::BlockBuffer::fromByteArray(QByteArray(1, 'x')),
                                                              m_videoFormatDescription, 1, timing);
        if (s.doNotDisplay)
            sample->setDoNotDisplay(true);
        return sample;
    }

    void seekToTime(double seconds, bool precisely, bool backwards) override
    {
        if (beforeSeek)
            beforeSeek();
        KVRAssetReader::seekToTime(seconds, precisely, backwards);
    }

    MediaTime syncTime = MediaTime(0, 1);
    // Set before loading.
    int32_t scriptedAssetType = KVRAssetTypeQuickTime;
    // False: after its samples the reader has nothing, but is not finished.
    bool finishes = true;
    // Called (on the reading queue) before each sample is read, with its
    // index: a read that blocks stands for a stalled volume.
    std::function<void(std::size_t)> beforeSample;
    // Called (inside a scrub, on the decoding queue) before the reader seeks.
    std::function<void()> beforeSeek;

private:
    ScriptedAssetReader(std::vector<Sample> samples, int32_t timescale, MediaTime frameRate)
        : KVRAssetReader(QUrl()), m_samples(std::move(samples)), m_timescale(timescale), m_frameRate(frameRate)
    {
    }

    std::vector<Sample> m_samples;
    std::size_t m_next = 0;
    const int32_t m_timescale;
    const MediaTime m_frameRate;
};

// Hands out each sample at once as a frame of the same timing over a tiny
// picture, with the sample's decoding time; fails the times asked.
class ScriptedDecoder : public KVRDecoderProtocol
{
public:
    explicit ScriptedDecoder(std::set<int64_t> failingPTS = {}, int64_t framesNeeded = 1, bool holdsLastFrame = false)
        : m_failing(std::move(failingPTS)), m_framesNeeded(framesNeeded), m_holdsLastFrame(holdsLastFrame)
    {
    }

    int64_t framesNeededForPlayback() const override { return m_framesNeeded; }
    void setDelegate(KVRDecoderDelegateProtocol *delegate) override { m_delegate = delegate; }
    void setOutputDimensions(KVRDimensions) override {}
    void setPixelFormat(platform::FourCC) override {}
    bool setup() override { return true; }
    void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sample, bool shouldOutput) override
    {
        if (m_failing.count(sample->presentationTime().value())) {
            m_delegate->decodingFailedForPresentationTimestamp(sample->presentationTime());
            return;
        }
        if (!shouldOutput)
            return;
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
        attributes.width = 2;
        attributes.height = 2;
        auto frame = platform::SampleBuffer::createWithPixelBuffer(
            platform::PixelBuffer::create(attributes), nullptr,
            {sample->duration(), sample->presentationTime(), MediaTime()});
        if (m_holdsLastFrame) {
            // Like a codec that keeps its newest picture until the next one
            // or a flush.
            if (m_held)
                m_delegate->didDecompressSampleBuffer(m_held, m_heldDecodeTime);
            m_held = frame;
            m_heldDecodeTime = sample->decodeTime();
            return;
        }
        m_delegate->didDecompressSampleBuffer(frame, sample->decodeTime());
    }
    void flush() override
    {
        if (m_held)
            m_delegate->didDecompressSampleBuffer(std::exchange(m_held, nullptr), m_heldDecodeTime);
    }
    void finish() override {}

private:
    std::set<int64_t> m_failing;
    int64_t m_framesNeeded;
    bool m_holdsLastFrame;
    std::shared_ptr<platform::SampleBuffer> m_held;
    MediaTime m_heldDecodeTime;
    KVRDecoderDelegateProtocol *m_delegate = nullptr;
};

// A decompression session of a scripted reader decoded by a scripted decoder.
class ScriptedSession : public KVRDecompressionSession
{
public:
    static std::shared_ptr<ScriptedSession> create(std::shared_ptr<KVRAssetReader> reader,
                                                   const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                                   platform::DispatchQueuePtr queue, std::set<int64_t> failingPTS = {},
                                                   int64_t framesNeeded = 1, bool decoderHoldsLastFrame = false)
    {
        std::shared_ptr<ScriptedSession> session(new ScriptedSession(std::move(reader), delegate, std::move(queue),
                                                                     std::move(failingPTS), framesNeeded));
        session->m_decoderHoldsLastFrame = decoderHoldsLastFrame;
        session->loadAsset();
        return session;
    }

    void discard() override
    {
        if (beforeDiscard)
            beforeDiscard();
        KVRDecompressionSession::discard();
    }

    // Opens decoderWaitedFor() at the first wait.
    bool waitForDecodedFrame(std::chrono::nanoseconds limit) override
    {
        m_decoderWaitedFor.release();
        return KVRDecompressionSession::waitForDecodedFrame(limit);
    }
    // Opens once a pull has waited for the decoder.
    vantelo::test::Latch &decoderWaitedFor() { return m_decoderWaitedFor; }

    // Set before the session is discarded: runs first, on the discarding
    // thread (a teardown that takes long stands for a stalled volume).
    std::function<void()> beforeDiscard;

protected:
    std::unique_ptr<KVRDecoderProtocol> copyDecoder() const override
    {
        return std::make_unique<ScriptedDecoder>(m_failing, m_framesNeeded, m_decoderHoldsLastFrame);
    }

    ScriptedSession(std::shared_ptr<KVRAssetReader> reader,
                    const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate, platform::DispatchQueuePtr queue,
                    std::set<int64_t> failingPTS, int64_t framesNeeded)
        : KVRDecompressionSession(std::move(reader), delegate, std::move(queue)), m_failing(std::move(failingPTS)),
          m_framesNeeded(framesNeeded)
    {
    }

private:
    std::set<int64_t> m_failing;
    int64_t m_framesNeeded;
    bool m_decoderHoldsLastFrame = false;
    vantelo::test::Latch m_decoderWaitedFor;
};

// Runs the block on the consumer's queue and returns its result.
template <typename Block>
auto onQueue(const platform::DispatchQueuePtr &queue, Block block)
{
    using Result = decltype(block());
    if constexpr (std::is_void_v<Result>) {
        queue->sync(block);
    } else {
        Result result{};
        queue->sync([&] { result = block(); });
        return result;
    }
}

// Pulls frames on the consumer's queue until `count` came or the session has
// finished playing; waits between empty pulls (at most the timeout in all).
inline std::vector<std::shared_ptr<platform::SampleBuffer>>
pullFrames(const std::shared_ptr<KVRSessionBase> &session, const platform::DispatchQueuePtr &queue, int count,
           std::chrono::seconds timeout = std::chrono::seconds(60))
{
    std::vector<std::shared_ptr<platform::SampleBuffer>> frames;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (int(frames.size()) < count && std::chrono::steady_clock::now() < deadline) {
        std::shared_ptr<platform::SampleBuffer> frame;
        bool finished = false;
        queue->sync([&] {
            frame = session->nextVideoSampleBuffer();
            finished = !frame && session->isFinishedPlaying();
        });
        if (frame)
            frames.push_back(frame);
        else if (finished)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return frames;
}

} // namespace sessiontest
