#pragma once

#include "platform/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Work in flight on any queues that an owner waits for as a whole: each
// piece enters the group before it is queued and leaves once it has run, and
// waitFor returns when no piece is in flight. An owner that hands clean-up
// work to other queues (a session's teardown on a background queue) waits
// with it for that work to end before it reports itself stopped.
//
// Held by std::shared_ptr: the blocks of async hold the group until they have
// run. Thread-safe: every member may be called from any thread; waitFor never
// from a block of the group it waits for (it would wait for itself until the
// limit).
class DispatchGroup
{
public:
    DispatchGroup() = default;
    DispatchGroup(const DispatchGroup &) = delete;
    DispatchGroup &operator=(const DispatchGroup &) = delete;

    // One more piece of work in flight; each enter is matched by one leave.
    void enter();
    // That piece has ended; the last one wakes the waiters.
    void leave();

    // Queues the block on the queue as one piece of the group's work: it
    // leaves the group when it has run (a block that throws, reported by
    // the queue, has run too).
    static void async(const std::shared_ptr<DispatchGroup> &group, const DispatchQueuePtr &queue,
                      DispatchQueue::Block block);

    // Waits at most the limit (monotonic clock) until nothing is in flight;
    // true then, false at the limit with work still running.
    bool waitFor(std::chrono::nanoseconds limit);

    // Pieces in flight now (may be stale at once; for diagnostics and tests).
    int count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_empty;   // notified when m_count drops to 0
    int m_count = 0;                   // pieces entered and not yet left
};

} // namespace platform
