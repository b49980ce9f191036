#pragma once

// Queues, delayed work, timers, once-only initialisation and semaphores: the
// concurrency layer of the system. Include this header for all of it.

#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/DispatchTimer.h"

#include <chrono>
#include <mutex>

namespace platform {

// A flag for Dispatch::once: a plain std::once_flag, usually a static.
using DispatchOnceFlag = std::once_flag;

// Factory and helpers of the dispatch layer. Thread-safe: every function may
// be called from any thread.
class Dispatch
{
public:
    Dispatch() = delete;

    // A new serial queue (see DispatchQueue). Labels are for diagnostics;
    // several queues may share one (every session has its own "reading" queue).
    static DispatchQueuePtr createSerialQueue(const QString &label,
                                              DispatchPriority priority = DispatchPriority::Default);

    // The queue bound to the Qt event loop of the application object.
    static DispatchQueuePtr mainQueue();

    // The process-wide concurrent queue of a priority.
    static DispatchQueuePtr globalQueue(DispatchPriority priority = DispatchPriority::Default);

    // Queues the block on the queue once the delay has passed (measured on the
    // monotonic clock). The queue is held until then; without a queue the
    // block is dropped and that is reported on stderr. Not cancellable: use a
    // DispatchTimer for work that may have to be called off.
    static void after(std::chrono::nanoseconds delay, const DispatchQueuePtr &queue,
                      DispatchQueue::Block block);

    // Runs the block exactly once per flag, also when several threads arrive
    // together; the others wait until it has run. A block that throws is
    // reported on stderr and counts as run.
    static void once(DispatchOnceFlag &flag, const std::function<void()> &block);
};

} // namespace platform
