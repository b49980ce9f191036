/*
 * Runs a chain of one-shot checks on the main queue, each one queuing the next, until the read has
 * finished or its reader is gone.
 */
#include "KVRIOLib/decoding/KVRReadWatchdog.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "platform/Dispatch.h"

std::shared_ptr<KVRReadWatchdog> KVRReadWatchdog::arm(std::weak_ptr<KVRAssetReader> reader)
{
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<KVRReadWatchdog> watchdog(new KVRReadWatchdog(std::move(reader)));
    scheduleCheck(watchdog, kFirstCheck);
    return watchdog;
}

void KVRReadWatchdog::scheduleCheck(std::shared_ptr<KVRReadWatchdog> watchdog, std::chrono::milliseconds delay)
{
    // The block's own pointer keeps the watchdog alive between checks. A check already queued when
    // finish is called still runs, but returns at once and queues no other.
    platform::Dispatch::after(delay, platform::Dispatch::mainQueue(), [watchdog]() {
        // Main queue.
        if (watchdog->isFinished())
            return;
        const std::shared_ptr<KVRAssetReader> reader = watchdog->m_reader.lock();
        if (!reader)
            return;
        reader->didReadFrames(0, kSecondsPerCheck);
        scheduleCheck(watchdog, kCheckInterval);
    });
}
