#include "platform/DispatchSerialQueue.h"

#include "platform/DispatchWorkerPool.h"

#include <algorithm>

namespace platform {

namespace {
// Blocks one drain runs before giving its pool thread back.
constexpr int kDrainBatch = 64;
} // namespace

DispatchSerialQueue::DispatchSerialQueue(QString label, DispatchPriority priority)
    : DispatchQueue(std::move(label), Kind::Serial, priority)
{
}

DispatchSerialQueue::~DispatchSerialQueue() = default;

void DispatchSerialQueue::async(Block block)
{
    std::lock_guard lock(m_mutex);
    m_items.push_back({std::move(block), nullptr});
    if (!m_owned)
        scheduleLocked();
}

void DispatchSerialQueue::scheduleLocked()
{
    m_owned = true;
    // The task keeps the queue alive until its queued work has run.
    DispatchWorkerPool::shared().submit(priority(),
        [self = std::static_pointer_cast<DispatchSerialQueue>(shared_from_this())] { self->drain(); });
}

void DispatchSerialQueue::drain()
{
    for (int ran = 0; ran < kDrainBatch; ++ran) {
        if (m_batch.empty()) {
            // Take everything queued so far in one go: producers and this
            // drain meet on the lock once per batch, not once per block.
            std::lock_guard lock(m_mutex);
            if (m_items.empty()) {
                m_owned = false;
                return;
            }
            m_batch.swap(m_items);
        }
        Item item = std::move(m_batch.front());
        m_batch.pop_front();
        if (item.turn) {
            std::lock_guard lock(m_mutex);
            // A syncFor caller that gave up has gone: its block must not run.
            if (item.turn->isAbandoned)
                continue;
            // Ownership passes to the sync caller, which gives it back
            // through releaseOwnership(); this pool thread is free.
            item.turn->isGranted = true;
            item.turn->granted.notify_one();
            return;
        }
        invoke(item.block);
    }
    std::lock_guard lock(m_mutex);
    if (m_items.empty() && m_batch.empty()) {
        m_owned = false;
    } else {
        // To the back of the pool's FIFO, fair to other queues; this thread
        // goes on with whatever is first, so nobody else needs waking.
        DispatchWorkerPool::shared().requeueFromWorker(priority(),
            [self = std::static_pointer_cast<DispatchSerialQueue>(shared_from_this())] { self->drain(); });
    }
}

void DispatchSerialQueue::releaseOwnership()
{
    std::lock_guard lock(m_mutex);
    if (m_items.empty() && m_batch.empty())
        m_owned = false;
    else
        scheduleLocked();
}

bool DispatchSerialQueue::acquire(const std::chrono::steady_clock::time_point *deadline)
{
    std::unique_lock lock(m_mutex);
    if (!m_owned) {
        m_owned = true;
        return true;
    }
    const auto turn = std::make_shared<SyncTurn>();
    m_items.push_back({Block(), turn});
    const auto isGranted = [&turn] { return turn->isGranted; };
    if (!deadline) {
        turn->granted.wait(lock, isGranted);
        return true;
    }
    if (turn->granted.wait_until(lock, *deadline, isGranted))
        return true;
    // Decided under the lock the drain grants under: from here on the turn
    // is skipped wherever it is. Still queued, it goes now, so that callers
    // giving up again and again behind a stuck queue do not pile turns up;
    // a drain that has taken it into its batch skips it.
    turn->isAbandoned = true;
    const auto queued = std::find_if(m_items.begin(), m_items.end(),
                                     [&turn](const Item &item) { return item.turn == turn; });
    if (queued != m_items.end())
        m_items.erase(queued);
    return false;
}

bool DispatchSerialQueue::sync(const Block &block)
{
    if (isCurrent()) {
        refuseRecursiveSync();
        return false;
    }
    // Keeps the queue alive across the wait even if its last owner lets go.
    const auto keepAlive = shared_from_this();
    acquire(nullptr);
    invoke(block);
    releaseOwnership();
    return true;
}

bool DispatchSerialQueue::syncFor(std::chrono::nanoseconds limit, const Block &block)
{
    if (isCurrent()) {
        refuseRecursiveSync();
        return false;
    }
    const auto deadline = deadlineAfter(limit);
    const auto keepAlive = shared_from_this();
    if (!acquire(&deadline))
        return false;
    invoke(block);
    releaseOwnership();
    return true;
}

} // namespace platform
