#include "platform/DispatchTimer.h"

#include "platform/DispatchTimerThread.h"

#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {
// Waits of cancel() for a handler running elsewhere longer than this are reported.
constexpr auto kSlowCancelReport = std::chrono::seconds(2);
} // namespace

struct DispatchTimer::State : std::enable_shared_from_this<DispatchTimer::State>
{
    explicit State(DispatchQueuePtr targetQueue) : queue(std::move(targetQueue)) {}

    void armLocked();
    void disarmLocked();
    void deadline(std::uint64_t armedGeneration);
    void queueFireLocked();
    void fire();

    bool activeLocked() const { return !cancelled && suspendCount == 0 && configured; }

    mutable std::mutex mutex;
    std::condition_variable notRunning;        // signalled when a handler run ends
    const DispatchQueuePtr queue;              // target queue, held for the timer's life
    std::shared_ptr<const Handler> handler;    // copied out for each run
    Clock::time_point nextFire;                // next deadline while configured
    std::chrono::nanoseconds interval{0};      // <= 0: one shot
    std::chrono::nanoseconds leeway{0};
    bool configured = false;                   // a deadline is set and not yet used up
    int suspendCount = 1;                      // made suspended
    bool cancelled = false;
    bool firePending = false;                  // a fire is queued or its handler runs
    bool fireAgain = false;                    // a deadline the running handler did not cover
    bool running = false;                      // the handler runs now
    Clock::time_point runStarted;              // when the running handler started
    Clock::time_point lastRunStarted;          // when the last handler since arming started
    std::thread::id runningThread;             // ... on this thread
    std::uint64_t generation = 0;              // bumped on every re-arm; stale deadlines die
    std::uint64_t entryId = 0;                 // pending deadline entry, 0 if none
};

void DispatchTimer::State::disarmLocked()
{
    ++generation;
    lastRunStarted = {};
    if (entryId != 0) {
        DispatchTimerThread::shared().cancel(entryId);
        entryId = 0;
    }
}

void DispatchTimer::State::armLocked()
{
    disarmLocked();
    if (!activeLocked())
        return;
    const std::uint64_t armed = generation;
    entryId = DispatchTimerThread::shared().schedule(nextFire,
        [weak = weak_from_this(), armed] {
            if (const auto self = weak.lock())
                self->deadline(armed);
        });
}

// Timer thread: a deadline has come.
void DispatchTimer::State::deadline(std::uint64_t armedGeneration)
{
    std::lock_guard lock(mutex);
    if (armedGeneration != generation || !activeLocked())
        return;
    entryId = 0;
    const Clock::time_point due = nextFire;
    if (interval.count() > 0) {
        nextFire += interval;
        const auto now = Clock::now();
        if (nextFire <= now) // fell behind: skip the missed fires, keep the phase
            nextFire += interval * ((now - nextFire) / interval + 1);
        const std::uint64_t armed = generation;
        entryId = DispatchTimerThread::shared().schedule(nextFire,
            [weak = weak_from_this(), armed] {
                if (const auto self = weak.lock())
                    self->deadline(armed);
            });
    } else {
        configured = false;
    }
    // Deadlines merge like missed ones: a fire still waiting in its queue, or
    // a handler that started after this deadline was due, covers it. Only a
    // deadline that comes due while the handler runs earns one more fire.
    // The timer thread may come late with a deadline (a loaded machine): a
    // handler that already ran, having started after it was due, covered it.
    if (!firePending) {
        if (due > lastRunStarted)
            queueFireLocked();
    } else if (running && due > runStarted)
        fireAgain = true;
}

void DispatchTimer::State::queueFireLocked()
{
    firePending = true;
    queue->async([self = shared_from_this()] { self->fire(); });
}

// Target queue.
void DispatchTimer::State::fire()
{
    std::shared_ptr<const Handler> run;
    {
        std::lock_guard lock(mutex);
        if (cancelled || suspendCount > 0 || !handler) {
            firePending = false;
            fireAgain = false;
            return;
        }
        run = handler;
        running = true;
        runStarted = Clock::now();
        lastRunStarted = runStarted;
        runningThread = std::this_thread::get_id();
    }
    try {
        (*run)();
    } catch (const std::exception &error) {
        qCritical("Dispatch timer on \"%s\": the handler threw an exception: %s",
                  qUtf8Printable(queue->label()), error.what());
    } catch (...) {
        qCritical("Dispatch timer on \"%s\": the handler threw an unknown exception",
                  qUtf8Printable(queue->label()));
    }
    std::lock_guard lock(mutex);
    running = false;
    runningThread = {};
    notRunning.notify_all();
    if (fireAgain && !cancelled && suspendCount == 0) {
        fireAgain = false;
        queueFireLocked();
    } else {
        fireAgain = false;
        firePending = false;
    }
}

std::shared_ptr<DispatchTimer> DispatchTimer::create(DispatchQueuePtr queue)
{
    if (!queue) {
        qCritical("DispatchTimer::create: no target queue given; no timer made");
        return nullptr;
    }
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::make_shared<State>(std::move(queue))));
}

DispatchTimer::DispatchTimer(std::shared_ptr<State> state) : d(std::move(state))
{
}

DispatchTimer::~DispatchTimer()
{
    cancel();
}

void DispatchTimer::setEventHandler(Handler handler)
{
    auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(d->mutex);
    if (d->cancelled)
        return;
    d->handler.swap(shared);
    // The old handler (in `shared`) is released after the lock.
}

void DispatchTimer::setTimer(Clock::time_point start, std::chrono::nanoseconds interval,
                             std::chrono::nanoseconds leeway)
{
    std::lock_guard lock(d->mutex);
    if (d->cancelled)
        return;
    d->nextFire = start;
    d->interval = interval;
    d->leeway = leeway;
    d->configured = true;
    d->armLocked();
}

void DispatchTimer::setTimer(std::chrono::nanoseconds startDelay, std::chrono::nanoseconds interval,
                             std::chrono::nanoseconds leeway)
{
    setTimer(Clock::now() + startDelay, interval, leeway);
}

void DispatchTimer::resume()
{
    std::lock_guard lock(d->mutex);
    if (d->cancelled)
        return;
    if (d->suspendCount == 0) {
        qCritical("Dispatch timer on \"%s\": resume of a timer that is not suspended; ignored",
                  qUtf8Printable(d->queue->label()));
        Q_ASSERT_X(false, "DispatchTimer::resume", "timer not suspended");
        return;
    }
    if (--d->suspendCount == 0)
        d->armLocked();
}

void DispatchTimer::suspend()
{
    std::lock_guard lock(d->mutex);
    if (d->cancelled)
        return;
    if (d->suspendCount++ == 0)
        d->disarmLocked();
}

void DispatchTimer::cancel()
{
    std::shared_ptr<const Handler> released;
    {
        std::unique_lock lock(d->mutex);
        if (!d->cancelled) {
            d->cancelled = true;
            d->disarmLocked();
            released.swap(d->handler); // captures are freed outside the lock
        }
        // A run on this thread (we are inside the handler) or on a serial
        // target queue we are on (serialised with us) is not waited for.
        const bool onSerialTarget = d->queue->kind() != DispatchQueue::Kind::Concurrent
                                    && d->queue->isCurrent();
        const bool mustWait = d->running && d->runningThread != std::this_thread::get_id()
                              && !onSerialTarget;
        auto stopped = [this] { return !d->running; };
        if (mustWait && !d->notRunning.wait_for(lock, kSlowCancelReport, stopped)) {
            qCritical("Dispatch timer on \"%s\": cancel waits for a handler still running on another thread",
                      qUtf8Printable(d->queue->label()));
            d->notRunning.wait(lock, stopped);
        }
    }
}

bool DispatchTimer::isCancelled() const
{
    std::lock_guard lock(d->mutex);
    return d->cancelled;
}

const DispatchQueuePtr &DispatchTimer::queue() const
{
    return d->queue;
}

} // namespace platform
