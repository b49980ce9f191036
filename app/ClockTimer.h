#pragma once

#include "platform/MonotonicClock.h"

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

// A one-shot timer on a platform::MonotonicClock: the block runs once the
// clock has reached the deadline. With a test's clock it fires when the test
// moves the clock (before that advance returns), never by waiting.
//
// Threads: one thread of its own waits and runs the block, with no lock of
// the timer held; schedule and cancel may be called from any thread, the
// block included. After cancel returns, a block not yet started never runs.
// Lifetime: the destructor cancels and joins the thread; it must not run on
// that thread (from inside the block).
class ClockTimer final : private platform::MonotonicClock::Listener
{
public:
    using Block = std::function<void()>;

    explicit ClockTimer(platform::MonotonicClockPtr clock);
    ~ClockTimer() override;

    // Replaces any pending block.
    void schedule(platform::MonotonicClock::Duration delay, Block block);
    void cancel();
    bool isPending() const;

    ClockTimer(const ClockTimer &) = delete;
    ClockTimer &operator=(const ClockTimer &) = delete;

private:
    void run();
    void clockDidMove() override;
    void wake() const;

    const platform::MonotonicClockPtr m_clock;
    int m_wake = -1; // eventfd
    std::thread m_thread;

    // Under m_mutex.
    mutable std::mutex m_mutex;
    std::optional<platform::MonotonicClock::TimePoint> m_deadline;
    Block m_block;
    bool m_stopping = false;
};
