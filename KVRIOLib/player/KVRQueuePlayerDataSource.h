#pragma once

#include <memory>

class KVRPlayerItem;
class KVRQueuePlayer;

// Supplies a queue player with its next clip (the video mixer for its main
// queue player, a graphic movie item for its own).
//
// Threads: asked on the player's queue (playerItemDelegateDispatchQueue),
// with the player's queue lock held; the item made is created there too, with
// the player as its delegate.
class KVRQueuePlayerDataSource
{
public:
    virtual ~KVRQueuePlayerDataSource() = default;

    // The clip to queue after the last one, or none (the queue then simply
    // runs out). becauseOfError is true when the last queued clip proved
    // invalid, so that the source can skip it.
    virtual std::shared_ptr<KVRPlayerItem> nextItemForQueuePlayer(KVRQueuePlayer *queuePlayer,
                                                                   bool becauseOfError) = 0;
};
