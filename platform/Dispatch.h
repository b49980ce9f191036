#pragma once

// Queues, delayed work, timers, once-only initialisation and semaphores: the
// concurrency layer of the system. Include this header for all of it.

#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/DispatchTimer.h"

#include <QtGlobal>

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

    // ---- queue assertions (see DISPATCH_ASSERT_QUEUE below) -----------------

    // True when the calling thread runs on the queue (DispatchQueue::
    // isCurrent: inside one of its blocks or syncs; for the main queue, on
    // the main thread, which needs the application object). Otherwise reports
    // on stderr which queue `where` expects and which one the caller is on,
    // and answers false; a null queue answers false too.
    static bool checkQueue(const DispatchQueue *queue, const char *where);
    static bool checkQueue(const DispatchQueuePtr &queue, const char *where) { return checkQueue(queue.get(), where); }
    // checkQueue of the main queue.
    static bool checkMainQueue(const char *where);
};

} // namespace platform

// Code states the queue it runs on with these, at the entry points whose
// header names a queue: DISPATCH_ASSERT_QUEUE(queue) takes a DispatchQueue
// pointer or DispatchQueuePtr (never null); DISPATCH_ASSERT_MAIN_QUEUE() the
// main queue (the main thread). Like Q_ASSERT, and like the refusal of a
// recursive sync, they abort with a report in debug builds and compile to
// nothing in release builds (QT_NO_DEBUG), where the argument is not even
// evaluated.
#define DISPATCH_ASSERT_QUEUE(queue)                                                                    \
    Q_ASSERT_X(::platform::Dispatch::checkQueue((queue), Q_FUNC_INFO), Q_FUNC_INFO, "called off its queue")
#define DISPATCH_ASSERT_MAIN_QUEUE()                                                                    \
    Q_ASSERT_X(::platform::Dispatch::checkMainQueue(Q_FUNC_INFO), Q_FUNC_INFO, "called off the main queue")
