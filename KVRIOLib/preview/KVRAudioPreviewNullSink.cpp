/*
 * Plays buffers without sound, handing each back after the time its bytes would have lasted.
 * Control calls change the state and the queue under m_mutex and wake the sink's single thread,
 * which times the buffer at the head and then passes it to the callback. The callback runs without
 * the lock, so it can queue the buffer again. Buffers removed by reset() go through a separate
 * list that the thread empties first. Destruction and reset() wait for that thread, so neither may
 * come from the callback.
 */
#include "KVRIOLib/preview/KVRAudioPreviewNullSink.h"

#include <QtGlobal>

#include <cmath>

std::unique_ptr<KVRAudioPreviewNullSink>
KVRAudioPreviewNullSink::create(const platform::AudioStreamBasicDescription &format, OutputCallback callback)
{
    // Written as a negation so that a NaN rate fails too; durationOfBytes then has a positive
    // divisor.
    if (format.formatID != platform::kAudioFormatLinearPCM.value() || !(format.sampleRate > 0)
        || !std::isfinite(format.sampleRate) || format.bytesPerFrame == 0 || !callback)
        return nullptr;
    return std::unique_ptr<KVRAudioPreviewNullSink>(new KVRAudioPreviewNullSink(format, std::move(callback)));
}

// The thread starts inside the initialiser list, so the members run() uses must be declared ahead
// of m_thread.
KVRAudioPreviewNullSink::KVRAudioPreviewNullSink(const platform::AudioStreamBasicDescription &format,
                                                 OutputCallback callback)
    : m_bytesPerSecond(format.sampleRate * format.bytesPerFrame)
    , m_callback(std::move(callback))
    , m_thread([this] { run(); })
{
}

KVRAudioPreviewNullSink::~KVRAudioPreviewNullSink()
{
    Q_ASSERT_X(std::this_thread::get_id() != m_thread.get_id(), Q_FUNC_INFO, "destroyed from its own callback");
    {
        std::lock_guard locker(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    m_handedBack.notify_all();
    m_thread.join();
}

std::chrono::nanoseconds KVRAudioPreviewNullSink::durationOfBytes(uint32_t byteCount) const
{
    // At 48 kHz with 4 bytes per frame, 7680 bytes over 192000 bytes per second last 40 ms.
    return std::chrono::nanoseconds(int64_t(std::llround(double(byteCount) / m_bytesPerSecond * 1e9)));
}

int KVRAudioPreviewNullSink::enqueueBuffer(KVRAudioPreviewBuffer *buffer)
{
    if (!ownsBuffer(buffer))
        return kInvalidBufferError;
    if (buffer->byteSize > buffer->capacity())
        return kParameterError;
    {
        std::lock_guard locker(m_mutex);
        m_queue.push_back(buffer);
    }
    m_wake.notify_all();
    return kNoError;
}

int KVRAudioPreviewNullSink::start()
{
    {
        std::lock_guard locker(m_mutex);
        m_state = State::Running;
    }
    m_wake.notify_all();
    return kNoError;
}

int KVRAudioPreviewNullSink::pause()
{
    {
        std::lock_guard locker(m_mutex);
        if (m_state == State::Running || m_state == State::Stopping)
            m_state = State::Paused;
        // Forgetting the clock keeps the paused time from counting as played; resuming starts from
        // the current time.
        m_clockRunning = false;
    }
    m_wake.notify_all();
    return kNoError;
}

int KVRAudioPreviewNullSink::stop()
{
    {
        std::lock_guard locker(m_mutex);
        // The count is fixed here: with three buffers queued, those three play out, while buffers
        // queued again meanwhile wait behind them for the next start. A second stop leaves the
        // count alone, and a paused sink stops at once with its queue kept.
        if (m_state == State::Running && !m_queue.empty()) {
            m_state = State::Stopping;
            m_buffersLeftBeforeStop = m_queue.size();
        } else if (m_state != State::Stopping) {
            m_state = State::Stopped;
            m_clockRunning = false;
        }
    }
    m_wake.notify_all();
    return kNoError;
}

int KVRAudioPreviewNullSink::reset()
{
    Q_ASSERT_X(std::this_thread::get_id() != m_thread.get_id(), Q_FUNC_INFO, "reset from its own callback");
    std::unique_lock locker(m_mutex);
    m_dropped.insert(m_dropped.end(), m_queue.begin(), m_queue.end());
    m_queue.clear();
    // Nothing is left to play before a stop takes effect.
    if (m_state == State::Stopping)
        m_state = State::Stopped;
    m_clockRunning = false;
    // Tells run() that the buffer it is timing has left the queue, even if the state is unchanged.
    ++m_resetCount;
    m_wake.notify_all();
    // The flag covers the last buffer, which is already off the list while its callback still
    // runs.
    m_handedBack.wait(locker, [this] { return m_quit || (m_dropped.empty() && !m_handingBackDropped); });
    return kNoError;
}

int KVRAudioPreviewNullSink::setVolume(double volume)
{
    if (!(volume >= 0.0 && volume <= 1.0))
        return kParameterError;
    std::lock_guard locker(m_mutex);
    m_volume = volume;
    return kNoError;
}

void KVRAudioPreviewNullSink::run()
{
    std::unique_lock locker(m_mutex);
    while (!m_quit) {
        if (!m_dropped.empty()) {
            KVRAudioPreviewBuffer *buffer = m_dropped.front();
            m_dropped.pop_front();
            m_handingBackDropped = true;
            locker.unlock();
            m_callback(this, buffer);
            locker.lock();
            m_handingBackDropped = false;
            if (m_dropped.empty())
                m_handedBack.notify_all();
            continue;
        }
        const bool playing = m_state == State::Running || m_state == State::Stopping;
        if (!playing || m_queue.empty()) {
            // After an idle spell the next buffer is timed from the moment it starts, not from the
            // end of the previous one.
            m_clockRunning = false;
            m_wake.wait(locker);
            continue;
        }
        KVRAudioPreviewBuffer *buffer = m_queue.front();
        if (!m_clockRunning) {
            m_playedUntil = Clock::now();
            m_clockRunning = true;
        }
        // End times are chained, so late wake-ups do not add up: 40 ms buffers queued back to back
        // end at 40, 80 and 120 ms even if the thread wakes at 43.
        const Clock::time_point end = m_playedUntil + durationOfBytes(buffer->byteSize);
        const State state = m_state;
        const uint64_t resets = m_resetCount;
        // Woken early by a pause, a stop or the end: the buffer stays at the
        // head and is played again in full when playing resumes. Woken by a
        // reset: it has gone back to the owner.
        if (m_wake.wait_until(locker, end,
                              [&] { return m_quit || m_state != state || m_resetCount != resets; }))
            continue;

        // No reset has happened since the wait began, so the head is still the buffer that was
        // timed.
        m_queue.pop_front();
        m_playedUntil = end;
        if (m_state == State::Stopping && --m_buffersLeftBeforeStop == 0) {
            m_state = State::Stopped;
            m_clockRunning = false;
        }
        // The owner refills and requeues from the callback: never under the lock.
        locker.unlock();
        m_callback(this, buffer);
        locker.lock();
    }
}
