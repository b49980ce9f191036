#pragma once

#include <cstdint>

// Playback status of a queue player (KVRQueuePlayer), with its texts
// (KVRQueuePlayer::stringFromPlaybackStatus). Not the engine's status
// (KVREnginePlaybackStatus): the numbers differ, never convert one into the
// other by value. The queue player itself enters only Stopped, Playing,
// Paused and the two holds; Waiting and Stopping are for the graphic items
// and the GPU engine, which use the same numbering.
enum KVRPlaybackStatus : int32_t {
    KVRPlaybackStatusStopped = 0,
    KVRPlaybackStatusWaiting = 1,
    KVRPlaybackStatusPlaying = 2,          // only while the current item is ready for playback
    KVRPlaybackStatusPaused = 3,
    KVRPlaybackStatusHoldingLastFrame = 4, // a clip that holds its last frame has ended
    KVRPlaybackStatusHoldingFirstFrame = 5, // a cued clip shows its first frame
    KVRPlaybackStatusStopping = 6,
};
