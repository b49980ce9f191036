#pragma once

#include "platform/MonotonicClock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

// A monotonic clock that moves only when the test moves it. advance()
// returns once every listening thread has handled the new time, so that
// whatever fell due has been done (sent, timed out, reported) by then.
//
// Thread-safe.
class ManualMonotonicClock final : public platform::MonotonicClock
{
public:
    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    std::optional<Duration> realWaitUntil(TimePoint deadline) const override
    {
        std::lock_guard lock(m_mutex);
        if (deadline <= m_now)
            return Duration::zero();
        return std::nullopt;
    }

    void addListener(Listener *listener) override
    {
        std::lock_guard lock(m_mutex);
        m_listeners[listener] = m_generation;
    }

    void removeListener(Listener *listener) override
    {
        std::lock_guard lock(m_mutex);
        m_listeners.erase(listener);
        m_caughtUp.notify_all();
    }

    uint64_t generation() const override
    {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }

    void caughtUp(Listener *listener, uint64_t generation) override
    {
        std::lock_guard lock(m_mutex);
        auto found = m_listeners.find(listener);
        if (found != m_listeners.end() && generation > found->second)
            found->second = generation;
        m_caughtUp.notify_all();
    }

    // Moves the time on; false when a listener did not catch up within 10 s
    // of real time (a hung thread, which the test then reports).
    bool advance(Duration step)
    {
        std::unique_lock lock(m_mutex);
        m_now += step;
        const uint64_t generation = ++m_generation;
        for (const auto &[listener, seen] : m_listeners)
            listener->clockDidMove();
        return m_caughtUp.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto &[listener, seen] : m_listeners) {
                if (seen < generation)
                    return false;
            }
            return true;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_caughtUp;
    // Far from the epoch, so that no deadline computed from it underflows.
    TimePoint m_now = TimePoint(std::chrono::hours(1000));
    uint64_t m_generation = 0;
    std::map<Listener *, uint64_t> m_listeners; // the generation each has handled
};
