#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A counting semaphore. wait() takes one unit, blocking while the count is 0;
// signal() gives one back and wakes one waiter. A semaphore made with 1 is a
// lock that any thread may release; one made with 0 counts events.
//
// Thread-safe. Built on a mutex and a condition variable (rather than
// std::counting_semaphore) so that thread checkers see the hand-over.
class DispatchSemaphore
{
public:
    explicit DispatchSemaphore(long value = 0);

    DispatchSemaphore(const DispatchSemaphore &) = delete;
    DispatchSemaphore &operator=(const DispatchSemaphore &) = delete;

    // Waits without a time limit.
    void wait();

    // Waits at most the timeout; true when a unit was taken, false on time-out.
    bool waitFor(std::chrono::nanoseconds timeout);

    // Takes a unit only if one is free now.
    bool tryWait();

    void signal();

    // The count now (may be stale at once; for diagnostics and tests).
    long value() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_available;
    long m_value;   // free units
};

} // namespace platform
