/*
 * Hands out queues and runs the helpers built on them. Serial queues are new on each call, while
 * the main queue and the global ones are shared by the whole process. Delayed work goes through
 * the timer thread, whose callback just forwards the block to its target queue. The queue checks
 * report a wrong caller and return false, leaving it to the assertion macros to abort.
 */
#include "platform/Dispatch.h"

#include "platform/DispatchConcurrentQueue.h"
#include "platform/DispatchMainQueue.h"
#include "platform/DispatchSerialQueue.h"
#include "platform/DispatchTimerThread.h"

#include <QtGlobal>

#include <exception>

namespace platform {

DispatchQueuePtr Dispatch::createSerialQueue(const QString &label, DispatchPriority priority)
{
    return std::make_shared<DispatchSerialQueue>(label, priority);
}

DispatchQueuePtr Dispatch::mainQueue()
{
    return DispatchMainQueue::shared();
}

DispatchQueuePtr Dispatch::globalQueue(DispatchPriority priority)
{
    // Indexed by the enum's value, so the entries must stay in the order of DispatchPriority: Low
    // is 2 and picks the third. The array is never freed, so these queues are not destroyed at
    // process exit.
    static const DispatchQueuePtr *queues = new DispatchQueuePtr[4]{
        std::make_shared<DispatchConcurrentQueue>(QStringLiteral("com.kelvramedia.global.high"),
                                                  DispatchPriority::High),
        std::make_shared<DispatchConcurrentQueue>(QStringLiteral("com.kelvramedia.global.default"),
                                                  DispatchPriority::Default),
        std::make_shared<DispatchConcurrentQueue>(QStringLiteral("com.kelvramedia.global.low"),
                                                  DispatchPriority::Low),
        std::make_shared<DispatchConcurrentQueue>(QStringLiteral("com.kelvramedia.global.background"),
                                                  DispatchPriority::Background),
    };
    return queues[int(priority)];
}

void Dispatch::after(std::chrono::nanoseconds delay, const DispatchQueuePtr &queue,
                     DispatchQueue::Block block)
{
    if (!queue) {
        qCritical("Dispatch::after: no queue given; the block is dropped");
        return;
    }
    // The callback holds the queue and the block; it is mutable so that it can move the block out,
    // which makes it good for one call.
    DispatchTimerThread::shared().schedule(DispatchTimerThread::Clock::now() + delay,
        [queue, block = std::move(block)]() mutable { queue->async(std::move(block)); });
}

void Dispatch::once(DispatchOnceFlag &flag, const std::function<void()> &block)
{
    // Exceptions are caught inside call_once: one that left it would keep the flag unset, and the
    // next caller would run the block again.
    std::call_once(flag, [&block] {
        try {
            block();
        } catch (const std::exception &error) {
            qCritical("Dispatch::once: the block threw an exception: %s", error.what());
        } catch (...) {
            qCritical("Dispatch::once: the block threw an unknown exception");
        }
    });
}

bool Dispatch::checkQueue(const DispatchQueue *queue, const char *where)
{
    if (queue && queue->isCurrent())
        return true;
    // The check above also accepts outer queues of a sync chain; the report names just the
    // innermost.
    const DispatchQueuePtr current = DispatchQueue::current();
    const DispatchQueue *main = DispatchMainQueue::shared().get();
    const QString on = current ? QStringLiteral("queue \"%1\"").arg(current->label())
                               : main->isCurrent() ? QStringLiteral("the main thread")
                                                   : QStringLiteral("a thread outside every queue");
    if (queue)
        qCritical("Dispatch: %s must run on queue \"%s\" but runs on %s", where, qUtf8Printable(queue->label()),
                  qUtf8Printable(on));
    else
        qCritical("Dispatch: %s must run on a queue that does not exist; it runs on %s", where, qUtf8Printable(on));
    return false;
}

bool Dispatch::checkMainQueue(const char *where)
{
    return checkQueue(DispatchMainQueue::shared().get(), where);
}

} // namespace platform
