#pragma once

#include "platform/DispatchQueue.h"

#include <cstdint>

class KVRPlayerItem;
class KVRSessionBase;

// The owner of player items: the queue player. It gives its items the serial
// queue on which they and their sessions run, and hears every state step of
// each item.
//
// Threads: every call is made on the queue that playerItemDelegateDispatchQueue
// answers, synchronously, from inside the item's own operation or session
// report; the item passed is alive for the call. playerItemDelegateDispatchQueue
// itself is asked once, on that queue, while the item is made.
class KVRPlayerItemDelegate
{
public:
    virtual ~KVRPlayerItemDelegate() = default;

    // The serial queue the item runs on and its session calls back on.
    virtual platform::DispatchQueuePtr playerItemDelegateDispatchQueue() = 0;
    // The field being rendered: 0 progressive, 1 the first field, 2 the
    // second. Asked by the frame hand-out, never by the item's set-up.
    virtual int32_t fieldToRender() = 0;

    // One call per state reached, in the order of the states.
    virtual void playerItemDidInitialize(KVRPlayerItem *item) = 0;               // 1
    virtual void playerItemDidStartReadingFrames(KVRPlayerItem *item) = 0;       // 2
    virtual void playerItemDidBecomeReadyForPlayback(KVRPlayerItem *item) = 0;   // 3
    virtual void playerItemDidReadAllFrames(KVRPlayerItem *item) = 0;            // 4
    virtual void playerItemDidDecompressAllFrames(KVRPlayerItem *item) = 0;      // 5
    virtual void playerItemDidRenderAllFrames(KVRPlayerItem *item) = 0;          // 6

    // The item's live session has had no frame for `seconds`.
    virtual void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double seconds,
                                                        KVRPlayerItem *item) = 0;
};
