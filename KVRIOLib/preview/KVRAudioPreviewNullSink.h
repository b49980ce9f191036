#pragma once

#include "KVRIOLib/preview/KVRAudioPreviewSink.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// A sink for machines without an audio output: each queued buffer is
// "played" for its duration at the format's rate, silently, and then handed
// back, so that its owner runs exactly as it would with a sound device.
//
// The pace follows a clock that starts when playing starts (or resumes after
// the queue ran dry): buffer n is handed back no earlier than the start plus
// the durations of buffers 0 to n, however late the thread wakes, so the
// sink neither drifts nor runs ahead.
//
// Threads: see KVRAudioPreviewSink; the callback runs on the sink's thread,
// started by create() and joined by the destructor.
class KVRAudioPreviewNullSink final : public KVRAudioPreviewSink
{
public:
    // None when the format is not linear PCM with a sample rate and bytes
    // per frame.
    static std::unique_ptr<KVRAudioPreviewNullSink> create(const platform::AudioStreamBasicDescription &format,
                                                           OutputCallback callback);
    // Stops at once and joins the thread. Never from the callback.
    ~KVRAudioPreviewNullSink() override;

    int enqueueBuffer(KVRAudioPreviewBuffer *buffer) override;
    int start() override;
    int pause() override;
    int stop() override;
    int reset() override;
    int setVolume(double volume) override;

    // How long a buffer of that many bytes plays.
    std::chrono::nanoseconds durationOfBytes(uint32_t byteCount) const;

private:
    using Clock = std::chrono::steady_clock;
    enum class State { Stopped, Running, Paused, Stopping };

    KVRAudioPreviewNullSink(const platform::AudioStreamBasicDescription &format, OutputCallback callback);
    void run();

    const double m_bytesPerSecond;
    const OutputCallback m_callback;

    // Everything below is guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_handedBack;    // the dropped buffers are all back
    std::deque<KVRAudioPreviewBuffer *> m_queue;
    std::deque<KVRAudioPreviewBuffer *> m_dropped; // by a reset, to hand back
    bool m_handingBackDropped = false;
    uint64_t m_resetCount = 0;               // a buffer being played is dropped when it changes
    State m_state = State::Stopped;
    std::size_t m_buffersLeftBeforeStop = 0; // while Stopping
    bool m_clockRunning = false;             // false after a pause, a stop or an empty queue
    Clock::time_point m_playedUntil;         // end of the last buffer played
    double m_volume = 1.0;
    bool m_quit = false;

    std::thread m_thread; // last: starts once the fields above exist
};
