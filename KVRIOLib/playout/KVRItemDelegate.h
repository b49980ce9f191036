#pragma once

#include <memory>

class KVRItem;

// What a playout item of the direct engine tells its engine about the clip
// it reads ahead. The engine is the item's delegate; the item holds it
// weakly.
//
// Threads: every call arrives on the engine's delegate queue (the queue the
// item was made with), in the order the events happened.
class KVRItemDelegate
{
public:
    virtual ~KVRItemDelegate() = default;

    // The item's session knows its media and has been configured for the
    // output; the item may be invalid (item->isValid()).
    virtual void itemIsInitialized(const std::shared_ptr<KVRItem> &item) = 0;
    // Enough is buffered to start playing (again after a scrub).
    virtual void itemIsReadyForPlayback(const std::shared_ptr<KVRItem> &item) = 0;
    // The item has read everything, or has at most 10 s left to play: the
    // disk is free for the next item.
    virtual void itemFinishedUsingDisk(const std::shared_ptr<KVRItem> &item) = 0;
    // The item has decoded everything: the processor is free for the next item.
    virtual void itemFinishedUsingCPU(const std::shared_ptr<KVRItem> &item) = 0;
    // The item cannot go on (a live input without frames for too long).
    virtual void itemEncounteredUnrecoverableError(const std::shared_ptr<KVRItem> &item) = 0;
};
