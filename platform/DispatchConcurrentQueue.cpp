/*
 * Runs async blocks as separate tasks of the shared worker pool and sync blocks directly on the
 * caller's thread, with no queue state to lock.
 */
#include "platform/DispatchConcurrentQueue.h"

#include "platform/DispatchWorkerPool.h"

namespace platform {

DispatchConcurrentQueue::DispatchConcurrentQueue(QString label, DispatchPriority priority)
    : DispatchQueue(std::move(label), Kind::Concurrent, priority)
{
}

void DispatchConcurrentQueue::async(Block block)
{
    // The task holds the derived type because invoke is protected in the base; this also keeps the
    // queue alive until the block has run.
    DispatchWorkerPool::shared().submit(priority(),
        [self = std::static_pointer_cast<DispatchConcurrentQueue>(shared_from_this()), block = std::move(block)] { self->invoke(block); });
}

bool DispatchConcurrentQueue::sync(const Block &block)
{
    invoke(block);
    return true;
}

bool DispatchConcurrentQueue::syncFor(std::chrono::nanoseconds, const Block &block)
{
    return sync(block);
}

} // namespace platform
