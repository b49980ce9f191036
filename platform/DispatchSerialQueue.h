#pragma once

#include "platform/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

// A serial queue drained by the shared worker pool (see DispatchQueue).
//
// While it has work, the queue is "owned": either one pool task drains it, or
// a sync caller runs its block on its own thread. Nobody else runs its blocks
// meanwhile, which is what makes it serial. A drain runs a bounded batch and
// then hands the pool thread back, so that one busy queue cannot hold a
// thread that other queues are waiting for.
class DispatchSerialQueue final : public DispatchQueue
{
public:
    DispatchSerialQueue(QString label, DispatchPriority priority);
    ~DispatchSerialQueue() override;

    void async(Block block) override;
    bool sync(const Block &block) override;
    bool syncFor(std::chrono::nanoseconds limit, const Block &block) override;

private:
    // A sync caller waiting for its turn in the FIFO. Shared with the queue's
    // item: a syncFor caller that gives up takes its turn out of m_items, or,
    // when a drain has already moved it into its batch, leaves it there
    // abandoned for that drain to skip. Both flags are guarded by m_mutex,
    // so granting and giving up exclude each other.
    struct SyncTurn
    {
        std::condition_variable granted;
        bool isGranted = false;
        bool isAbandoned = false;
    };
    struct Item
    {
        Block block;                     // empty for a sync turn
        std::shared_ptr<SyncTurn> turn;  // the waiting sync caller, if any
    };

    void scheduleLocked();           // hands the queue to the pool
    void drain();                    // pool task
    void releaseOwnership();         // after an inline sync block
    // Takes the queue for a sync caller: at once when nobody owns it, else
    // at its turn in the FIFO. Without a deadline it waits for ever; past the
    // deadline it gives its turn up and answers false. Not from the queue.
    bool acquire(const std::chrono::steady_clock::time_point *deadline);

    std::mutex m_mutex;
    std::deque<Item> m_items;        // FIFO of blocks and sync turns, guarded by m_mutex
    std::deque<Item> m_batch;        // taken from m_items, older than it; used by the owner only
    bool m_owned = false;            // a drain or a sync caller holds the queue; guarded by m_mutex
};

} // namespace platform
