#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// A monotonic clock that can be replaced: code whose behaviour hangs on
// time-outs and intervals (the switcher link's answer and silence time-outs,
// its resends) takes one of these instead of reading std::chrono directly,
// so that tests move time on by hand instead of waiting for it.
//
// A thread that waits for a deadline of the clock asks realWaitUntil() how
// long to sleep and registers a Listener to be woken when the clock jumps.
// A clock that jumps (a test's) tells every listener, then waits in its
// advance until each has reported with caughtUp() that it has handled the
// new time, so that everything due at that time has been done when the
// advance returns. The system clock never jumps and does none of this.
//
// Thread-safe: every member may be called from any thread.
class MonotonicClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    // A thread that waits on the clock.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // The clock has moved: wake up and look at the time again. Called on
        // the thread that moves the clock, with the clock's lock held: it
        // must only signal (write an eventfd), never wait or call the clock.
        virtual void clockDidMove() = 0;
    };

    virtual ~MonotonicClock() = default;

    virtual TimePoint now() const = 0;

    // How long, in real time, a thread waiting for `deadline` should sleep
    // before it looks at the time again: zero once the deadline has come;
    // nothing when only a move of the clock can bring it (the listener is
    // then woken).
    virtual std::optional<Duration> realWaitUntil(TimePoint deadline) const = 0;

    // Listeners are not owned; a listener removes itself before it goes.
    virtual void addListener(Listener *listener);
    virtual void removeListener(Listener *listener);

    // The number of jumps so far. A listener first clears its wake-up
    // signal, then reads this, then now(), handles what is due, and reports
    // the number with caughtUp(); in any other order a jump can slip between
    // and leave it asleep.
    virtual uint64_t generation() const;
    virtual void caughtUp(Listener *listener, uint64_t generation);

    // The steady clock of the machine, shared.
    static std::shared_ptr<MonotonicClock> system();
};

using MonotonicClockPtr = std::shared_ptr<MonotonicClock>;

} // namespace platform
