#pragma once

#include "platform/DispatchQueue.h"

#include <deque>
#include <mutex>

class QCoreApplication;

namespace platform {

// The main queue: blocks run on the QCoreApplication's thread, from its event
// loop, one at a time and in the order queued.
//
// Each queued block posts one wake-up event to the application object; each
// wake-up runs the oldest block. A wake-up that arrives while a main-queue
// block is running (a nested event loop inside that block) runs nothing and
// is posted again once the outer block returns, so main-queue blocks never
// nest. Blocks queued before the application object exists wait and are
// posted with the next block queued after it exists. Once the application
// object has begun to go, nothing more is posted to it (its event dispatcher
// is closing down): blocks queued from then on never run.
class DispatchMainQueue final : public DispatchQueue
{
public:
    // The one main queue of the process.
    static const std::shared_ptr<DispatchMainQueue> &shared();

    void async(Block block) override;
    bool sync(const Block &block) override;
    // The caller's block is queued like any other; when the caller gives up
    // first, the queued block finds that out under a lock when its turn
    // comes and runs nothing.
    bool syncFor(std::chrono::nanoseconds limit, const Block &block) override;

    // True on the application object's thread (main-thread code outside a
    // main-queue block counts too: it is serialised with main-queue blocks).
    bool isCurrent() const override;

private:
    DispatchMainQueue();

    void postWakeUpsLocked();
    void runOne();                   // main thread, from a wake-up event
    static void applicationGoes();   // main thread, as its object's end begins

    std::mutex m_mutex;
    std::deque<Block> m_items;       // blocks not yet run
    int m_wakeUpsPosted = 0;         // wake-up events in the event queue
    int m_wakeUpsDeferred = 0;       // wake-ups that came during a block
    bool m_running = false;          // a main-queue block is running
    bool m_reportedNoApplication = false;
    // The application object whose end is awaited, and whether one has
    // begun to go (until it is gone: a later one may take its address).
    const QCoreApplication *m_watchedApplication = nullptr;
    bool m_applicationGoing = false;
};

} // namespace platform
