#pragma once

// A preview-sound sink that plays nothing by itself: the test plays the
// buffer at the head of its queue with playNext(), which keeps the bytes
// "played" and hands the buffer back through the output callback on the
// test's own thread. It can be told to refuse an allocation, the queueing
// of buffers or a volume, and records the calls it gets.
//
// With playsAutomatically set (before the sink is started), a thread of the
// sink plays every queued buffer at once, without waiting for its duration,
// while the sink is started: an owner that queues from another thread (a
// preview's ticks) then gets each buffer back as soon as it is queued, and
// the test reads what was played afterwards.
//
// Threads: the members may be called from any thread. The fields below are
// for single-threaded tests; while another thread uses the sink, read them
// through the locked copies (playedChunks, recordedCalls, queuedCount).
// reset() hands the dropped buffers back on the caller's thread, never at
// the same time as the sink's own thread hands one back.

#include "KVRIOLib/preview/KVRAudioPreviewSink.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantelo::test {

class RecordingAudioPreviewSink : public KVRAudioPreviewSink
{
public:
    RecordingAudioPreviewSink(const platform::AudioStreamBasicDescription &format, OutputCallback callback)
        : format(format)
        , m_callback(std::move(callback))
    {
    }

    ~RecordingAudioPreviewSink() override
    {
        {
            std::lock_guard locker(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_player.joinable())
            m_player.join();
    }

    KVRAudioPreviewBuffer *allocateBuffer(uint32_t capacity) override
    {
        {
            std::lock_guard locker(m_mutex);
            ++allocationCount;
            capacities.push_back(capacity);
            if (allocationCount == failAllocationNumber)
                return nullptr;
        }
        return KVRAudioPreviewSink::allocateBuffer(capacity);
    }
    int enqueueBuffer(KVRAudioPreviewBuffer *buffer) override
    {
        {
            std::lock_guard locker(m_mutex);
            if (enqueueStatus != kNoError)
                return enqueueStatus;
        }
        if (!ownsBuffer(buffer))
            return kInvalidBufferError;
        {
            std::lock_guard locker(m_mutex);
            queued.push_back(buffer);
        }
        m_wake.notify_all();
        return kNoError;
    }
    int start() override
    {
        {
            std::lock_guard locker(m_mutex);
            calls.append(QStringLiteral("start"));
            m_running = true;
            m_leftBeforeStop = -1;
            if (playsAutomatically && !m_player.joinable())
                m_player = std::thread([this] { playAll(); });
        }
        m_wake.notify_all();
        return kNoError;
    }
    int pause() override
    {
        std::lock_guard locker(m_mutex);
        calls.append(QStringLiteral("pause"));
        m_running = false;
        return kNoError;
    }
    int stop() override
    {
        std::lock_guard locker(m_mutex);
        calls.append(QStringLiteral("stop"));
        // What is queued now still plays.
        if (m_running && !queued.empty())
            m_leftBeforeStop = int(queued.size());
        else
            m_running = false;
        return kNoError;
    }
    int reset() override
    {
        std::lock_guard callbackLocker(m_callbackMutex);
        std::deque<KVRAudioPreviewBuffer *> dropped;
        {
            std::lock_guard locker(m_mutex);
            calls.append(QStringLiteral("reset"));
            dropped.swap(queued);
            if (m_leftBeforeStop >= 0) {
                m_running = false;
                m_leftBeforeStop = -1;
            }
        }
        for (KVRAudioPreviewBuffer *buffer : dropped)
            m_callback(this, buffer);
        return kNoError;
    }
    int setVolume(double volume) override
    {
        std::lock_guard locker(m_mutex);
        if (volumeStatus != kNoError)
            return volumeStatus;
        volumes.push_back(volume);
        return kNoError;
    }

    // Plays the buffer at the head: its bytes are kept and returned, and it
    // goes back to the owner. Empty when nothing is queued.
    QByteArray playNext()
    {
        std::lock_guard callbackLocker(m_callbackMutex);
        KVRAudioPreviewBuffer *buffer = nullptr;
        QByteArray bytes;
        {
            std::lock_guard locker(m_mutex);
            if (queued.empty())
                return {};
            buffer = takeHeadLocked(&bytes);
        }
        m_callback(this, buffer);
        return bytes;
    }

    std::vector<QByteArray> playedChunks() const
    {
        std::lock_guard locker(m_mutex);
        return played;
    }
    QStringList recordedCalls() const
    {
        std::lock_guard locker(m_mutex);
        return calls;
    }
    std::size_t queuedCount() const
    {
        std::lock_guard locker(m_mutex);
        return queued.size();
    }

    platform::AudioStreamBasicDescription format;
    // 1-based number of the allocation to refuse; 0 refuses none.
    int failAllocationNumber = 0;
    int enqueueStatus = kNoError;
    int volumeStatus = kNoError;
    // Play every buffer as soon as it is queued while started (see above).
    bool playsAutomatically = false;

    int allocationCount = 0;
    std::vector<uint32_t> capacities;
    std::deque<KVRAudioPreviewBuffer *> queued;
    std::vector<QByteArray> played;
    std::vector<double> volumes;
    QStringList calls;

private:
    KVRAudioPreviewBuffer *takeHeadLocked(QByteArray *bytes)
    {
        KVRAudioPreviewBuffer *buffer = queued.front();
        queued.pop_front();
        *bytes = QByteArray(reinterpret_cast<const char *>(buffer->data.data()), qsizetype(buffer->byteSize));
        played.push_back(*bytes);
        if (m_leftBeforeStop > 0 && --m_leftBeforeStop == 0) {
            m_running = false;
            m_leftBeforeStop = -1;
        }
        return buffer;
    }

    void playAll()
    {
        std::unique_lock locker(m_mutex);
        while (!m_quit) {
            if (!m_running || queued.empty()) {
                m_wake.wait(locker);
                continue;
            }
            locker.unlock();
            {
                std::lock_guard callbackLocker(m_callbackMutex);
                KVRAudioPreviewBuffer *buffer = nullptr;
                {
                    std::lock_guard locker2(m_mutex);
                    if (m_running && !queued.empty()) {
                        QByteArray bytes;
                        buffer = takeHeadLocked(&bytes);
                    }
                }
                if (buffer)
                    m_callback(this, buffer);
            }
            locker.lock();
        }
    }

    OutputCallback m_callback;
    mutable std::mutex m_mutex;         // guards the fields above and the state below
    std::mutex m_callbackMutex;         // one hand-back at a time
    std::condition_variable m_wake;
    bool m_running = false;
    int m_leftBeforeStop = -1;          // buffers to play before a stop holds; -1 none
    bool m_quit = false;
    std::thread m_player;
};

// Makes recording sinks for a preview and keeps the last one made (valid
// until the preview destroys it). `refuse` makes the factory fail;
// `prepare` sets up each sink before the preview uses it.
struct RecordingAudioPreviewSinkFactory
{
    KVRAudioPreviewSink::Factory factory()
    {
        return [this](const platform::AudioStreamBasicDescription &format,
                      KVRAudioPreviewSink::OutputCallback callback) -> std::unique_ptr<KVRAudioPreviewSink> {
            std::lock_guard locker(mutex);
            ++requestCount;
            if (refuse)
                return nullptr;
            auto sink = std::make_unique<RecordingAudioPreviewSink>(format, std::move(callback));
            if (prepare)
                prepare(*sink);
            last = sink.get();
            ++madeCount;
            return sink;
        };
    }

    bool refuse = false;
    std::function<void(RecordingAudioPreviewSink &)> prepare;
    int requestCount = 0;
    int madeCount = 0;
    RecordingAudioPreviewSink *last = nullptr;
    std::mutex mutex; // held while a sink is made
};

} // namespace vantelo::test
