#pragma once

#include <cstdint>

// Playback status of a player as its engine reports it and as the playlist
// window sees it. Values are stored and compared as numbers by the windows,
// the scheduler and the scripting view; never renumber them.
enum KVREnginePlaybackStatus : int32_t {
    KVREnginePlaybackStatusClosed = 0,
    KVREnginePlaybackStatusStopped = 1,
    KVREnginePlaybackStatusPlaying = 2,
    KVREnginePlaybackStatusPaused = 3,
    KVREnginePlaybackStatusHoldLastFrame = 4,
    KVREnginePlaybackStatusHoldFirstFrame = 5,
};
