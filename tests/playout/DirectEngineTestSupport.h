#pragma once

// Helpers of the direct engine's tests: a recording delegate of playout
// items, scripted clips whose sessions record what the engine asks of them,
// an engine delegate that answers the item dictionaries it is given, an
// engine whose status and flags a test sets, and the virtual output of the
// test program's plug-ins set to a format.

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "KVRIOLib/playout/KVRItem.h"
#include "KVRIOLib/playout/KVRItemDelegate.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"
#include "platform/PixelBufferPool.h"
#include "TestSupport.h"
#include "tests/doubles/SessionTestSupport.h"

#include <QCoreApplication>
#include <QMap>
#include <QSize>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace directenginetest {

using namespace std::chrono_literals;
using platform::MediaTime;
namespace keys = KVRItemDictionary;

// The output audio of the tests: 48 kHz stereo 16-bit linear PCM.
inline platform::AudioStreamBasicDescription stereo16()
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

// A copy that shares no list storage with the original: the recorders hand
// out their lists while other threads append to them, and the sanitizer does
// not see through the library's own counting of shared storage.
template <typename List>
List unsharedCopy(const List &list)
{
    List copy;
    copy.reserve(list.size());
    for (const auto &element : list)
        copy.append(element);
    return copy;
}

inline bool onMainThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Records the reports of items by name ("initialized", "ready", "disk",
// "cpu", "error"), in order, and whether each came on the queue given.
class RecordingItemDelegate : public KVRItemDelegate
{
public:
    explicit RecordingItemDelegate(platform::DispatchQueuePtr queue) : m_queue(std::move(queue)) {}

    void itemIsInitialized(const std::shared_ptr<KVRItem> &) override { record(QStringLiteral("initialized")); }
    void itemIsReadyForPlayback(const std::shared_ptr<KVRItem> &) override { record(QStringLiteral("ready")); }
    void itemFinishedUsingDisk(const std::shared_ptr<KVRItem> &) override { record(QStringLiteral("disk")); }
    void itemFinishedUsingCPU(const std::shared_ptr<KVRItem> &) override { record(QStringLiteral("cpu")); }
    void itemEncounteredUnrecoverableError(const std::shared_ptr<KVRItem> &) override
    {
        record(QStringLiteral("error"));
    }

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return unsharedCopy(m_calls);
    }
    int count(const QString &name) const
    {
        std::lock_guard lock(m_mutex);
        return int(m_calls.count(name));
    }
    bool waitFor(const QString &name, int times = 1, std::chrono::seconds timeout = 30s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_calls.count(name) >= times; });
    }
    bool allOnQueue() const
    {
        std::lock_guard lock(m_mutex);
        return m_allOnQueue;
    }

private:
    void record(const QString &name)
    {
        std::lock_guard lock(m_mutex);
        if (!m_queue->isCurrent())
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

using Gate = vantelo::test::Latch;

// The luma of the pictures a stamping decoder makes for frame n.
inline uint8_t stampedLuma(int64_t n)
{
    return uint8_t(20 + 3 * (n % 70));
}

// Decodes each sample at once into a '2vuy' picture of the size given whose
// every luma byte tells the sample's frame number (its presentation time in
// frames of the reader's time scale, see stampedLuma), and counts the
// pictures it has handed to the session (queued there once counted).
class StampingDecoder : public KVRDecoderProtocol
{
public:
    StampingDecoder(QSize size, int64_t framesNeeded, std::shared_ptr<std::atomic<int>> picturesDecoded)
        : m_size(size), m_framesNeeded(framesNeeded), m_picturesDecoded(std::move(picturesDecoded))
    {
    }

    int64_t framesNeededForPlayback() const override { return m_framesNeeded; }
    void setDelegate(KVRDecoderDelegateProtocol *delegate) override { m_delegate = delegate; }
    void setOutputDimensions(KVRDimensions) override {}
    void setPixelFormat(platform::FourCC) override {}
    bool setup() override { return true; }
    void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sample, bool shouldOutput) override
    {
        if (!shouldOutput)
            return;
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
        attributes.width = m_size.width();
        attributes.height = m_size.height();
        auto picture = platform::PixelBuffer::create(attributes);
        const uint8_t luma = stampedLuma(sample->presentationTime().value());
        const uint8_t pair[4] = {128, luma, 128, luma};
        for (int row = 0; row < picture->height(); ++row) {
            uint8_t *line = picture->baseAddress() + std::size_t(row) * picture->bytesPerRow();
            for (int x = 0; x + 1 < picture->width(); x += 2)
                std::memcpy(line + x * 2, pair, 4);
        }
        m_delegate->didDecompressSampleBuffer(
            platform::SampleBuffer::createWithPixelBuffer(picture, nullptr,
                                                          {sample->duration(), sample->presentationTime(), MediaTime()}),
            sample->decodeTime());
        m_picturesDecoded->fetch_add(1);
    }
    void flush() override {}
    void finish() override {}

private:
    const QSize m_size;
    const int64_t m_framesNeeded;
    const std::shared_ptr<std::atomic<int>> m_picturesDecoded;
    KVRDecoderDelegateProtocol *m_delegate = nullptr;
};

// A scripted session that records what its consumer asks of it.
class ProbeSession : public sessiontest::ScriptedSession
{
public:
    struct DiskPerformance
    {
        int32_t reads = 0;
        double seconds = 0;
    };

    static std::shared_ptr<ProbeSession> create(std::shared_ptr<KVRAssetReader> reader,
                                                const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                                platform::DispatchQueuePtr queue, int64_t framesNeeded,
                                                QSize pictureSize = {},
                                                std::optional<DiskPerformance> diskPerformance = std::nullopt)
    {
        std::shared_ptr<ProbeSession> session(new ProbeSession(std::move(reader), delegate, std::move(queue), framesNeeded));
        session->m_pictureSize = pictureSize;
        session->m_framesNeededForPictures = framesNeeded;
        session->m_diskPerformance = diskPerformance;
        session->loadAsset();
        return session;
    }

    int32_t diskReadPerformanceCpt() override
    {
        return m_diskPerformance ? m_diskPerformance->reads : ScriptedSession::diskReadPerformanceCpt();
    }
    double diskReadPerformanceElapsedTime() override
    {
        return m_diskPerformance ? m_diskPerformance->seconds : ScriptedSession::diskReadPerformanceElapsedTime();
    }

    void setAllowedBufferPercentage(double share) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_allowedShares.append(share);
        }
        ScriptedSession::setAllowedBufferPercentage(share);
    }
    bool startBuffering() override
    {
        m_startedBuffering.store(true);
        return ScriptedSession::startBuffering();
    }
    void stopBuffering() override
    {
        m_stoppedBuffering.store(true);
        ScriptedSession::stopBuffering();
    }

    QList<double> allowedShares() const
    {
        std::lock_guard lock(m_mutex);
        return unsharedCopy(m_allowedShares);
    }
    bool startedBuffering() const { return m_startedBuffering.load(); }
    // Pictures of a clip with a picture size that the session holds or has
    // handed out.
    int picturesDecoded() const { return m_picturesDecoded->load(); }
    bool stoppedBuffering() const { return m_stoppedBuffering.load(); }

protected:
    std::unique_ptr<KVRDecoderProtocol> copyDecoder() const override
    {
        if (m_pictureSize.isEmpty())
            return ScriptedSession::copyDecoder();
        return std::make_unique<StampingDecoder>(m_pictureSize, m_framesNeededForPictures, m_picturesDecoded);
    }

private:
    ProbeSession(std::shared_ptr<KVRAssetReader> reader, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                 platform::DispatchQueuePtr queue, int64_t framesNeeded)
        : ScriptedSession(std::move(reader), delegate, std::move(queue), {}, framesNeeded)
    {
    }

    // Set before the asset loads, then read-only.
    QSize m_pictureSize;
    int64_t m_framesNeededForPictures = 1;
    std::optional<DiskPerformance> m_diskPerformance;
    const std::shared_ptr<std::atomic<int>> m_picturesDecoded = std::make_shared<std::atomic<int>>(0);

    mutable std::mutex m_mutex;
    QList<double> m_allowedShares;
    std::atomic<bool> m_startedBuffering{false};
    std::atomic<bool> m_stoppedBuffering{false};
};

// How a scripted clip reads: `frames` frames at `rate` a second (at 10, a
// buffer of 100 frames at the default read-ahead, so each buffered frame is
// 0.01 of it), invalid ones opening nothing; with stallBefore set, reading
// stops before that frame until the clips' gate opens. With a picture size,
// its frames are pictures of that size stamped with their number
// (StampingDecoder); with disk performance, its session answers those
// counters.
struct ClipScript
{
    int frames = 10;
    bool valid = true;
    int stallBefore = -1;
    int64_t framesNeeded = 1;
    int rate = 10;
    QSize picture{};
    std::optional<ProbeSession::DiskPerformance> diskPerformance{};
};

// Scripted clips by item display name, and the session factory that plays
// them; dictionaries of other clips get the item's usual session.
class ScriptedClips
{
public:
    void add(const QString &name, ClipScript script)
    {
        std::lock_guard lock(m_mutex);
        m_scripts.insert(name, script);
    }

    // The dictionary of a scripted clip.
    static QVariantMap clip(const QString &name) { return {{keys::itemDisplayName, name}}; }

    KVRItem::SessionFactory factory()
    {
        return [this](const QVariantMap &dictionary, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                      const platform::DispatchQueuePtr &queue) -> std::shared_ptr<KVRSessionBase> {
            const QString name = dictionary.value(keys::itemDisplayName).toString();
            ClipScript script;
            {
                std::lock_guard lock(m_mutex);
                if (!m_scripts.contains(name))
                    return nullptr;
                script = m_scripts.value(name);
            }
            auto reader = sessiontest::ScriptedAssetReader::create(
                sessiontest::ScriptedAssetReader::inOrder(script.frames), script.rate, MediaTime(script.rate, 1));
            if (!script.valid)
                reader->scriptedAssetType = 0; // opens nothing
            if (script.stallBefore >= 0) {
                // The gate is shared: a reading may outlive these clips.
                reader->beforeSample = [gate = m_gate, stall = std::size_t(script.stallBefore)](std::size_t index) {
                    if (index >= stall)
                        gate->wait();
                };
            }
            auto session = ProbeSession::create(reader, delegate, queue, script.framesNeeded, script.picture,
                                                script.diskPerformance);
            std::lock_guard lock(m_mutex);
            m_sessions.insert(name, session);
            return session;
        };
    }

    std::shared_ptr<ProbeSession> session(const QString &name) const
    {
        std::lock_guard lock(m_mutex);
        return m_sessions.value(name);
    }

    // Lets every stalled reading go on (before the sessions are discarded).
    void openGate() { m_gate->release(); }

private:
    mutable std::mutex m_mutex;
    QMap<QString, ClipScript> m_scripts;
    QMap<QString, std::shared_ptr<ProbeSession>> m_sessions;
    const std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
};

// The engine's owner: answers the dictionaries given, in order (to either
// request), and records every call: "nextItem", "nextItemBecauseOfError",
// "status", "itemDidChange", "queuedItemsDidChange", with whether the
// callbacks came on the main thread.
class RecordingEngineDelegate : public KVREngineDelegate
{
public:
    void answer(const QVariantMap &dictionary)
    {
        std::lock_guard lock(m_mutex);
        m_answers.append(dictionary);
    }

    QVariantMap nextItem() override { return next(QStringLiteral("nextItem")); }
    QVariantMap nextItemBecauseOfError() override { return next(QStringLiteral("nextItemBecauseOfError")); }
    void playbackStatusDidChange(KVREnginePlaybackStatus status) override
    {
        std::lock_guard lock(m_mutex);
        m_callbacksOnMainThread = m_callbacksOnMainThread && onMainThread();
        m_calls.append(QStringLiteral("status"));
        m_statuses.append(status);
    }
    void itemDidChange(const QVariantMap &itemDictionary) override
    {
        std::lock_guard lock(m_mutex);
        m_callbacksOnMainThread = m_callbacksOnMainThread && onMainThread();
        m_calls.append(QStringLiteral("itemDidChange"));
        m_changedItems.append(itemDictionary);
    }
    void queuedItemsDidChange(const QList<QVariantMap> &itemDictionaries) override
    {
        std::lock_guard lock(m_mutex);
        m_callbacksOnMainThread = m_callbacksOnMainThread && onMainThread();
        m_calls.append(QStringLiteral("queuedItemsDidChange"));
        m_queues.append(itemDictionaries);
    }
    void logMessage(const QString &, int32_t, bool) override {}

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return unsharedCopy(m_calls);
    }
    // The requests for items, in order.
    QStringList requests() const
    {
        QStringList requests;
        const QStringList all = calls();
        for (const QString &call : all) {
            if (call.startsWith(QLatin1String("nextItem")))
                requests.append(call);
        }
        return requests;
    }
    QList<KVREnginePlaybackStatus> statuses() const
    {
        std::lock_guard lock(m_mutex);
        return unsharedCopy(m_statuses);
    }
    QList<QVariantMap> changedItems() const
    {
        std::lock_guard lock(m_mutex);
        return unsharedCopy(m_changedItems);
    }
    QList<QList<QVariantMap>> queues() const
    {
        std::lock_guard lock(m_mutex);
        return unsharedCopy(m_queues);
    }
    bool callbacksOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_callbacksOnMainThread;
    }

private:
    QVariantMap next(const QString &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
        return m_answers.isEmpty() ? QVariantMap() : m_answers.takeFirst();
    }

    mutable std::mutex m_mutex;
    QList<QVariantMap> m_answers;
    QStringList m_calls;
    QList<KVREnginePlaybackStatus> m_statuses;
    QList<QVariantMap> m_changedItems;
    QList<QList<QVariantMap>> m_queues;
    bool m_callbacksOnMainThread = true;
};

// The engine with the status and flags a test sets (the transport and the
// frame pull set them in use) and the test's audio format.
class TestableOstrel : public KVRIOLibOstrel
{
public:
    static std::shared_ptr<TestableOstrel> create()
    {
        return std::shared_ptr<TestableOstrel>(new TestableOstrel());
    }

    using KVRIOLibOstrel::setStatus;
    void setScrubbing(bool scrubbing) { m_isScrubbing.store(scrubbing); }
    void setShouldStartPlayingWhenFramesAvailable(bool value) { m_shouldStartPlayingWhenFramesAvailable.store(value); }
    // The next starts find that no pool can be made.
    void setPoolCreationFails(bool fails) { m_poolCreationFails.store(fails); }
    // Runs on the main thread each time startPlayback has let its item
    // buffer, before startPlayback goes on.
    void setWhenItemMayBuffer(std::function<void(const std::shared_ptr<KVRItem> &)> hook) { m_whenItemMayBuffer = std::move(hook); }
    // The pulls take the output as on a real-time clock (or not) whatever
    // its own clock; set before the pulls.
    void setPullsOnRealTimeClock(bool realTime) { m_pullsOnRealTimeClock = realTime; }

protected:
    std::shared_ptr<platform::PixelBufferPool>
    createPixelBufferPool(const platform::PixelBuffer::Attributes &attributes) override
    {
        return m_poolCreationFails.load() ? nullptr : KVRIOLibOstrel::createPixelBufferPool(attributes);
    }
    void itemMayBuffer(const std::shared_ptr<KVRItem> &item) override
    {
        if (m_whenItemMayBuffer)
            m_whenItemMayBuffer(item);
    }
    bool outputPullsOnRealTimeClock() const override
    {
        return m_pullsOnRealTimeClock ? *m_pullsOnRealTimeClock : KVRIOLibOstrel::outputPullsOnRealTimeClock();
    }

private:
    TestableOstrel() : KVRIOLibOstrel(QStringLiteral("/bundle")) { setAudioStreamBasicDescription(stereo16()); }

    std::atomic<bool> m_poolCreationFails{false};
    std::function<void(const std::shared_ptr<KVRItem> &)> m_whenItemMayBuffer;
    std::optional<bool> m_pullsOnRealTimeClock; // set before the pulls, then read-only
};

// "Virtual Output 1" of the test program's plug-ins in the format named,
// with 8-bit 4:2:2 buffers; none when the plug-in or the format is missing.
inline std::shared_ptr<KVRDeviceOutput> virtualOutput(const QString &modeName, bool force169 = false)
{
    for (const auto &output : KVREngineBase::availableOutputs()) {
        if (output->name() != QLatin1String("Virtual Output 1"))
            continue;
        output->setSettingsDictionary({{QStringLiteral("displayModeName"), modeName},
                                       {QStringLiteral("force169"), force169},
                                       {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")}});
        const auto mode = output->selectedDisplayMode();
        return mode && mode->name() == modeName ? output : nullptr;
    }
    return nullptr;
}

// Runs the block on the engine's delegate queue and returns its result.
template <typename Block>
auto onDelegateQueue(const std::shared_ptr<KVRIOLibOstrel> &engine, Block block)
{
    return sessiontest::onQueue(engine->delegateQueue(), std::move(block));
}

} // namespace directenginetest
