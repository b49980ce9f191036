/*
 * Runs one block at its deadline on a thread that sleeps in poll on an eventfd. Scheduling, a
 * clock move and destruction write to that descriptor, and the loop then looks again at the stop
 * flag, the time and the deadline.
 */
#include "app/ClockTimer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <climits>

ClockTimer::ClockTimer(platform::MonotonicClockPtr clock) : m_clock(std::move(clock))
{
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_clock->addListener(this);
    // Started last, in the body, because run() uses the descriptor, the clock and the members
    // declared after m_thread.
    m_thread = std::thread([this] { run(); });
}

ClockTimer::~ClockTimer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_block = nullptr;
        m_deadline.reset();
    }
    wake();
    m_thread.join();
    // After the join, since the thread still names this listener to the clock, and before the
    // close, since clockDidMove writes to the descriptor.
    m_clock->removeListener(this);
    ::close(m_wake);
}

void ClockTimer::schedule(platform::MonotonicClock::Duration delay, Block block)
{
    const platform::MonotonicClock::TimePoint deadline = m_clock->now() + delay;
    {
        std::lock_guard lock(m_mutex);
        m_deadline = deadline;
        m_block = std::move(block);
    }
    wake();
}

void ClockTimer::cancel()
{
    // No wake is needed: the thread may still wake at the old deadline, finds none set and waits
    // on.
    std::lock_guard lock(m_mutex);
    m_deadline.reset();
    m_block = nullptr;
}

bool ClockTimer::isPending() const
{
    std::lock_guard lock(m_mutex);
    // Already false while the block runs, unless a new one was scheduled.
    return m_deadline.has_value();
}

void ClockTimer::run()
{
    for (;;) {
        // Wake-ups first, then the generation, then the time: a move of the
        // clock after any of these wakes the next poll, so none is missed.
        uint64_t wakes = 0;
        [[maybe_unused]] const ssize_t drained = ::read(m_wake, &wakes, sizeof wakes);
        const uint64_t generation = m_clock->generation();
        const platform::MonotonicClock::TimePoint now = m_clock->now();

        Block due;
        std::optional<platform::MonotonicClock::TimePoint> deadline;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            if (m_deadline && now >= *m_deadline) {
                due = std::move(m_block);
                m_block = nullptr;
                m_deadline.reset();
            }
            deadline = m_deadline;
        }
        if (due)
            due();
        // Only now: the block has run when a test's advance returns.
        m_clock->caughtUp(this, generation);

        int waitMs = -1;
        if (deadline) {
            if (const auto wait = m_clock->realWaitUntil(*deadline)) {
                // Rounded up: 0.4 ms becomes 1. Rounded down to 0, poll would return at once and
                // the loop would spin until the deadline.
                const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wait).count();
                waitMs = int(std::min<long long>(ms, INT_MAX));
            }
        }
        if (due)
            waitMs = 0; // the block may have scheduled again: look at once
        pollfd fd {m_wake, POLLIN, 0};
        ::poll(&fd, 1, waitMs);
    }
}

void ClockTimer::clockDidMove()
{
    wake();
}

void ClockTimer::wake() const
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
}
