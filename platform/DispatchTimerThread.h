#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace platform {

// The one thread that waits for deadlines of Dispatch::after and of timer
// sources (internal to Dispatch). At a deadline it runs the entry's callback
// on its own thread; callbacks only queue work, so they are short, and they
// must not throw.
//
// Thread-safe. Made on first use, lives until the process ends.
class DispatchTimerThread
{
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void()>;

    static DispatchTimerThread &shared();

    // Runs the callback at the time (at once when it has passed); returns an
    // id for cancel().
    std::uint64_t schedule(Clock::time_point when, Callback callback);

    // Removes an entry that has not run yet; does nothing for an entry that
    // has run or is running.
    void cancel(std::uint64_t id);

private:
    DispatchTimerThread();
    ~DispatchTimerThread() = delete;

    void run();

    using Key = std::pair<Clock::time_point, std::uint64_t>;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Key, Callback> m_entries;                        // by deadline, then id
    std::unordered_map<std::uint64_t, Clock::time_point> m_deadlines;  // id -> deadline
    std::uint64_t m_nextId = 1;
};

} // namespace platform
