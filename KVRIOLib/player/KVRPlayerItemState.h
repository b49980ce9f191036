#pragma once

#include <cstdint>

// The steps of a player item's life, in the order it walks them. An item
// never skips a step on the way up: each one reached is reported to its
// delegate. Texts: KVRPlayerItem::stringFromPlayerItemState.
enum KVRPlayerItemState : int32_t {
    KVRPlayerItemStateNotInitialized = 0,
    KVRPlayerItemStateInitialized = 1,          // the session initialised and is valid
    KVRPlayerItemStateReading = 2,              // the session started buffering
    KVRPlayerItemStateReadyForPlayback = 3,     // the session holds enough frames
    KVRPlayerItemStateFinishedReading = 4,      // the session read all frames
    KVRPlayerItemStateFinishedDecoding = 5,     // the session decoded all frames
    KVRPlayerItemStateFinished = 6,             // the item has no further frame
};
