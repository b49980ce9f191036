#pragma once

// Helpers of the player-item tests: a delegate with its own serial queue that
// records each call (and whether it came on that queue), output formats,
// dictionaries of the generated media, and items made and asked on the
// delegate's queue as a queue player does.

#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRPlayerItemDelegate.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "TestSupport.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"

#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace playeritemtest {

using platform::MediaTime;

// Records the delegate calls by name ("initialize", "startReading", "ready",
// "readAll", "decompressAll", "renderAll", "noFrames"), in order.
class RecordingPlayerItemDelegate : public KVRPlayerItemDelegate
{
public:
    RecordingPlayerItemDelegate() : m_queue(platform::Dispatch::createSerialQueue(QStringLiteral("test.queuePlayer"))) {}

    platform::DispatchQueuePtr playerItemDelegateDispatchQueue() override { return m_queue; }
    int32_t fieldToRender() override { return 0; }
    void playerItemDidInitialize(KVRPlayerItem *item) override { record(QStringLiteral("initialize"), item); }
    void playerItemDidStartReadingFrames(KVRPlayerItem *item) override { record(QStringLiteral("startReading"), item); }
    void playerItemDidBecomeReadyForPlayback(KVRPlayerItem *item) override
    {
        // The item says it is ready before it tells.
        if (!item->readyForPlayback())
            m_readyBeforeTold.store(false);
        record(QStringLiteral("ready"), item);
    }
    void playerItemDidReadAllFrames(KVRPlayerItem *item) override { record(QStringLiteral("readAll"), item); }
    void playerItemDidDecompressAllFrames(KVRPlayerItem *item) override { record(QStringLiteral("decompressAll"), item); }
    void playerItemDidRenderAllFrames(KVRPlayerItem *item) override { record(QStringLiteral("renderAll"), item); }
    void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double seconds, KVRPlayerItem *item) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_noFramesSession = session;
            m_noFramesSeconds = seconds;
        }
        record(QStringLiteral("noFrames"), item);
    }

    const platform::DispatchQueuePtr &queue() const { return m_queue; }
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int count(const QString &name) const { return int(calls().count(name)); }
    // Waits (at most the timeout) until `name` has come `times` times.
    bool waitFor(const QString &name, int times = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.count(name) >= times; });
    }
    // Every call came on the delegate's queue, for the item it named.
    bool allOnQueue() const
    {
        std::lock_guard lock(m_mutex);
        return m_allOnQueue;
    }
    bool readyBeforeTold() const { return m_readyBeforeTold.load(); }
    KVRSessionBase *noFramesSession() const
    {
        std::lock_guard lock(m_mutex);
        return m_noFramesSession;
    }
    double noFramesSeconds() const
    {
        std::lock_guard lock(m_mutex);
        return m_noFramesSeconds;
    }
    // Lets every call queued on the delegate's queue so far run.
    void flush() const { m_queue->sync([] {}); }

private:
    void record(const QString &name, KVRPlayerItem *item)
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue->isCurrent() || !item)
            m_allOnQueue = false;
        m_calls.append(name);
        m_changed.notify_all();
    }

    const platform::DispatchQueuePtr m_queue;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_calls;
    bool m_allOnQueue = true;
    std::atomic<bool> m_readyBeforeTold{true};
    KVRSessionBase *m_noFramesSession = nullptr;
    double m_noFramesSeconds = 0;
};

// Runs the block on the queue and returns its result.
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

// 48 kHz 16-bit stereo.
inline platform::AudioStreamBasicDescription outputAudioFormat()
{
    platform::AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.formatID = platform::kAudioFormatLinearPCM.value();
    format.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    format.bytesPerPacket = 4;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 4;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 16;
    return format;
}

inline std::shared_ptr<const KVRDisplayMode> outputMode(int64_t frameDuration, int64_t timeScale, int32_t width,
                                                        int32_t height, int32_t fieldDominance)
{
    return std::make_shared<const KVRDisplayMode>(QString(), frameDuration, timeScale, width, height, fieldDominance);
}

// 1080i 25 frames a second, upper field first.
inline std::shared_ptr<const KVRDisplayMode> output1080i50()
{
    return outputMode(1000, 25000, 1920, 1080, KVRFieldDominanceUpperFieldFirst);
}

inline QUrl fixtureURL(const QString &name)
{
    return QUrl::fromLocalFile(vantelo::test::fixturePath(name));
}

// The dictionary a mixer hands over: the clip and the output's timing.
inline QVariantMap clipDictionary(const QVariant &url, int64_t frameDuration = 1000, int timeScale = 25000)
{
    return {{KVRItemDictionary::itemURL, url},
            {KVRItemDictionary::itemTimeScale, timeScale},
            {KVRItemDictionary::itemFrameDuration, qint64(frameDuration)}};
}

// An item and its delegate, made as a queue player makes them: on the
// delegate's queue, with a GL context (shared by the tests of a program),
// the output's audio format and display mode.
struct ItemUnderTest
{
    std::shared_ptr<RecordingPlayerItemDelegate> delegate = std::make_shared<RecordingPlayerItemDelegate>();
    std::shared_ptr<KVRPlayerItem> item;

    ItemUnderTest() = default;
    ItemUnderTest(const QVariantMap &dictionary, std::shared_ptr<KVROpenGLContext> context,
                  std::shared_ptr<const KVRDeviceDisplayMode> mode = output1080i50())
    {
        make(dictionary, std::move(context), std::move(mode));
    }

    void make(const QVariantMap &dictionary, std::shared_ptr<KVROpenGLContext> context,
              std::shared_ptr<const KVRDeviceDisplayMode> mode = output1080i50())
    {
        item = onQueue(delegate->queue(), [&] {
            return KVRPlayerItem::createWithDictionary(dictionary, context, outputAudioFormat(), delegate, mode);
        });
    }

    // Runs the block on the delegate's queue.
    template <typename Block>
    auto on(Block block)
    {
        return onQueue(delegate->queue(), block);
    }

    // Lets go of the item on its queue, as its queue player does, and waits
    // (at most 5 s) until it is gone: a session's thread that is queueing a
    // report may hold it a moment longer.
    void release()
    {
        const std::weak_ptr<KVRPlayerItem> released = item;
        delegate->queue()->sync([&] { item.reset(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!released.expired() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ItemUnderTest()
    {
        if (item)
            release();
    }
};

} // namespace playeritemtest
