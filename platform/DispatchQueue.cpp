#include "platform/DispatchQueue.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>
#include <vector>

namespace platform {

namespace {

// Queues whose blocks this thread is running, innermost last. A sync that
// runs its block on the calling thread pushes its queue too, so that a sync
// chain leading back to a queue already held is caught.
thread_local std::vector<DispatchQueue *> tCurrentQueues;

struct CurrentQueueScope
{
    explicit CurrentQueueScope(DispatchQueue *queue) { tCurrentQueues.push_back(queue); }
    ~CurrentQueueScope() { tCurrentQueues.pop_back(); }
};

} // namespace

DispatchQueue::DispatchQueue(QString label, Kind kind, DispatchPriority priority)
    : m_label(std::move(label)), m_kind(kind), m_priority(priority)
{
}

DispatchQueue::~DispatchQueue() = default;

bool DispatchQueue::isCurrent() const
{
    return std::find(tCurrentQueues.begin(), tCurrentQueues.end(), this) != tCurrentQueues.end();
}

std::shared_ptr<DispatchQueue> DispatchQueue::current()
{
    if (tCurrentQueues.empty())
        return {};
    // A queue on the stack is alive: its runner holds a reference.
    return tCurrentQueues.back()->shared_from_this();
}

void DispatchQueue::invoke(const Block &block)
{
    CurrentQueueScope scope(this);
    try {
        block();
    } catch (const std::exception &error) {
        qCritical("Dispatch queue \"%s\": a block threw an exception: %s",
                  qUtf8Printable(m_label), error.what());
    } catch (...) {
        qCritical("Dispatch queue \"%s\": a block threw an unknown exception", qUtf8Printable(m_label));
    }
}

std::chrono::steady_clock::time_point DispatchQueue::deadlineAfter(std::chrono::nanoseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (limit <= std::chrono::nanoseconds::zero())
        return now;
    if (limit >= Clock::time_point::max() - now)
        return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(limit);
}

void DispatchQueue::refuseRecursiveSync() const
{
    qCritical("Dispatch queue \"%s\": sync called from the queue itself would deadlock; "
              "the block was not run",
              qUtf8Printable(m_label));
    Q_ASSERT_X(false, "DispatchQueue::sync", "sync onto the current queue");
}

} // namespace platform
