#pragma once

#include <QString>

#include <cstdint>

// Playback status of a player as its engine reports it and as the playlist
// window sees it. Values are stored and compared as numbers by the windows,
// the scheduler and the scripting view; never renumber them.
enum KVREnginePlaybackStatus : int32_t {
    KVREnginePlaybackStatusClosed = 0,         // engine not started (no output running)
    KVREnginePlaybackStatusStopped = 1,        // output running, nothing playing
    KVREnginePlaybackStatusPlaying = 2,
    KVREnginePlaybackStatusPaused = 3,
    KVREnginePlaybackStatusHoldLastFrame = 4,  // a clip ended and its last frame is held
    KVREnginePlaybackStatusHoldFirstFrame = 5, // a clip is cued and waits for a start
};

// The display text of a status: "Closed", "Stopped", "Playing", "Paused",
// "Hold Last Frame", "Hold First Frame"; "Undefined" for any other value.
// Any thread.
QString enginePlaybackStatusString(int32_t status);
