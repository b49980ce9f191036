#pragma once

#include "platform/DispatchQueue.h"

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// A timer source: runs its handler on a target queue at a first fire time and
// then every interval.
//
// A timer is made suspended; resume() starts it (suspend/resume nest like a
// counter). setTimer() may be called at any time to reschedule. When the
// target queue falls behind, fires are merged: the handler never has more
// than one run queued and never runs twice at once, and a late timer keeps
// its phase (the next fire after a late one is the next multiple of the
// interval from the first fire) instead of drifting.
//
// The leeway is how late a fire may be; it is recorded for callers' intent,
// and fires are never made later on purpose.
//
// Thread-safe: every member may be called from any thread, including from the
// handler itself. Contract of cancel(): once it returns, the handler does not
// start again, and a run in progress on another thread has returned: cancel()
// waits for it (a wait longer than two seconds is reported once), unless it is
// called on the target queue or from the handler, where nothing can be
// running concurrently. A handler must therefore not wait for a thread that
// cancels its timer.
// Destroying the timer cancels it, and may be done from its own handler.
class DispatchTimer
{
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void()>;

    // A suspended timer with no schedule and no handler, firing on the queue;
    // null (reported on stderr) when no queue is given.
    static std::shared_ptr<DispatchTimer> create(DispatchQueuePtr queue);

    ~DispatchTimer();

    DispatchTimer(const DispatchTimer &) = delete;
    DispatchTimer &operator=(const DispatchTimer &) = delete;

    void setEventHandler(Handler handler);

    // First fire at `start`, then every `interval`; an interval of zero or
    // less fires once.
    void setTimer(Clock::time_point start, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway);
    // The same, first fire `startDelay` from now.
    void setTimer(std::chrono::nanoseconds startDelay, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway);

    // Undoes one suspend() (or the suspension the timer is made with).
    // Resuming a timer that is not suspended is a programming error: it is
    // reported and ignored.
    void resume();
    void suspend();

    void cancel();
    bool isCancelled() const;

    const DispatchQueuePtr &queue() const;

private:
    struct State;

    explicit DispatchTimer(std::shared_ptr<State> state);

    // Shared with the deadline entries and the fire blocks in flight, so that
    // the timer object itself may go away while they still run.
    const std::shared_ptr<State> d;
};

using DispatchTimerPtr = std::shared_ptr<DispatchTimer>;

} // namespace platform
