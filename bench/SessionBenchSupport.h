#pragma once

// A decompression session as the decoding benchmarks drive it: opened on a
// consumer queue of the benchmark's own, and pulled frame by frame as fast
// as it hands them out. Header only.

#include "DecodingBenchSupport.h"

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "platform/Dispatch.h"
#include "platform/SampleBuffer.h"

#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace decodingbench {

// Waits for the session's calls by name.
class Waiter : public KVRDecompressionSessionDelegate
{
public:
    void decompressionSessionDidInitialize(KVRSessionBase *) override { note(m_initialized); }
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *) override { note(m_ready); }
    void decompressionSessionDidReadAllFrames(KVRSessionBase *) override {}
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *) override { note(m_decompressedAll); }

    bool waitInitialized() { return wait(m_initialized); }
    bool waitDecompressedAll() { return wait(m_decompressedAll); }

private:
    void note(bool &flag)
    {
        std::lock_guard lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }
    bool wait(bool &flag)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::minutes(5), [&] { return flag; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_initialized = false;
    bool m_ready = false;
    bool m_decompressedAll = false;
};

struct OpenedSession
{
    platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("bench.consumer"));
    std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    std::shared_ptr<KVRDecompressionSession> session;
};

inline bool openSession(OpenedSession &opened, const QString &file, double readAhead)
{
    opened.session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(file), opened.waiter, opened.queue);
    if (!opened.waiter->waitInitialized())
        return false;
    bool started = false;
    opened.queue->sync([&] {
        opened.session->setReadAheadBufferInSeconds(readAhead);
        started = opened.session->startBuffering();
    });
    return started;
}

// Seconds to pull every frame of the clip through a session reading
// `readAhead` seconds ahead, from the start of buffering on, and the frames
// pulled; false when it failed.
inline bool sessionRound(const QString &file, double readAhead, double *seconds, int *frames)
{
    OpenedSession opened;
    opened.session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(file), opened.waiter, opened.queue);
    if (!opened.waiter->waitInitialized())
        return false;
    const auto start = std::chrono::steady_clock::now();
    bool started = false;
    opened.queue->sync([&] {
        opened.session->setReadAheadBufferInSeconds(readAhead);
        started = opened.session->startBuffering();
    });
    if (!started)
        return false;
    *frames = 0;
    for (;;) {
        std::shared_ptr<platform::SampleBuffer> frame;
        bool finished = false;
        opened.queue->sync([&] {
            frame = opened.session->nextVideoSampleBuffer();
            finished = !frame && opened.session->isFinishedPlaying();
        });
        if (frame)
            ++*frames;
        else if (finished)
            break;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    *seconds = secondsSince(start);
    opened.queue->sync([&] { opened.session->discard(); });
    return *frames > 0;
}

} // namespace decodingbench
