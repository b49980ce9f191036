#pragma once

#include "platform/DispatchQueue.h"

namespace platform {

// A global concurrent queue: each block is one task of the shared worker pool
// at the queue's priority. Blocks start in the order queued and may overlap.
// A sync runs its block on the calling thread at once; unlike a serial queue,
// a sync from one of the queue's own blocks is allowed (nothing waits).
class DispatchConcurrentQueue final : public DispatchQueue
{
public:
    DispatchConcurrentQueue(QString label, DispatchPriority priority);

    void async(Block block) override;
    bool sync(const Block &block) override;
    // Never waits: runs the block at once, like sync.
    bool syncFor(std::chrono::nanoseconds limit, const Block &block) override;
};

} // namespace platform
