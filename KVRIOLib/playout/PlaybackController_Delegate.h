#pragma once

#include "KVRIOLib/media/KVREnginePlaybackStatus.h"

#include <memory>

class PlaylistItem;

// What an output player (DevicePlaybackController) tells the window in charge
// of it: the playlist window of the document that plays. The player stores
// its delegate without owning it; a delegate clears itself from the player
// (setDelegate none) before it goes.
//
// The player reaches the window of a document through the document's
// playlistWindowController and asks it for this side of it (a window that
// does not implement it cannot be the player's delegate).
//
// Threads: every call comes on the main thread.
class PlaybackController_Delegate
{
public:
    virtual ~PlaybackController_Delegate() = default;

    // The player chose this window as its delegate (after telling it the
    // current status).
    virtual void becomePlayerDelegate() = 0;
    // The player is leaving this window for another one, or for none.
    virtual void relinquishPlayerDelegate() = 0;
    // The clip of this item has just started on air.
    virtual void playbackItemDidChange(const std::shared_ptr<PlaylistItem> &item) = 0;
    // The engine's status, told at every report, also when it did not change.
    virtual void playbackStatusDidChange(KVREnginePlaybackStatus status) = 0;
    // The clip of this item failed and was skipped.
    virtual void errorOnItem(const std::shared_ptr<PlaylistItem> &item) = 0;
};
