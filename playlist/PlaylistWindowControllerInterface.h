#pragma once

#include "KVRIOLib/media/KVREnginePlaybackStatus.h"
#include "platform/IndexSet.h"
#include "platform/WindowController.h"

#include <cstdint>
#include <memory>

class PlaybackController;
class PlaylistItem;

// The window of one playlist document as the playlist model sees it:
// PlaylistWindowController implements it, and the document creates exactly
// one and reaches it through this interface. While its document plays, the
// window is also the player's delegate and sets each item's playbackStatus.
//
// It is the document's window controller in the document framework (shown,
// closed and framed through platform::WindowController; document() is the
// window's PlaylistDocument).
//
// The remote-control handlers (GPI commands and the per-clip MIDI trigger)
// are written once, over the window operations below, as non-virtual members
// whose bodies live in the ui library
// (ui/PlaylistWindowControllerInterfaceRemoteControl.cpp): only code that
// links ui may call them.
//
// Header only: the playlist library calls it, while the window links the
// playlist library.
//
// Threads: main thread only.
class PlaylistWindowControllerInterface : public platform::WindowController
{
public:
    // What changed, as the document tells its window.
    enum ChangeType : int32_t {
        ChangeTypeWholeList = -1,         // the whole list; the item is null
        ChangeTypeValidationStarted = 0,
        ChangeTypeValidated = 1,
        ChangeTypeThumbnailRequested = 2,
        ChangeTypeThumbnailStored = 3,
    };

    ~PlaylistWindowControllerInterface() override = default;

    // Asks the player to play the item from the position (seconds on its
    // media time line) with the document's cue mode and hold-last-frame
    // answer. False when the item is not playable, not in the window's
    // document, or the player refused it.
    virtual bool playClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds) = 0;
    // Plays the item at the index like playClip; false, doing nothing, when
    // the index is not in the list.
    virtual bool playClipAtIndex(int64_t index, double positionInSeconds) = 0;
    // The same with cue on and the given hold-last-frame flag.
    virtual bool cueClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds,
                         bool holdLastFrame) = 0;
    // Plays, or cues, the valid item at the position within the whole
    // playlist (seconds) at the offset into it. False when no valid item is
    // there or the player refused it.
    virtual bool startPlaybackAtPlaylistPosition(double positionInSeconds, bool cue) = 0;

    // The document changed: with a null item the whole list (the table is
    // reloaded, the selection kept, and items not yet validated whose
    // validation was never started are validated); the item-count line is
    // refreshed.
    virtual void playlistDidChangeForItem(const std::shared_ptr<PlaylistItem> &item, int32_t changeType) = 0;
    // Refreshes the item-count line and the selection line.
    virtual void reloadDurationAndInOutPoints() = 0;
    virtual void reloadClipTableView() = 0;
    virtual void selectRowsAtIndexes(const platform::IndexSet &indexes) = 0;

    // The item that plays in this window, or null; setting it recomputes the
    // document's already-played flags.
    virtual void setCurrentlyPlayingClip(const std::shared_ptr<PlaylistItem> &item) = 0;
    virtual std::shared_ptr<PlaylistItem> currentlyPlayingClip() const = 0;

    // The operator's Stop: when the window is the player's delegate, tells
    // the player to stop unless it is stopped (and, for a document the
    // scheduler drives, says that the operator stopped it). Waits for the
    // player's queue: never call it while holding the document's list lock.
    virtual void stopPlaybackButtonPushed() = 0;

    // The operator's Release Pause: when the window is the player's
    // delegate, the player resumes and the window comes to the front;
    // nothing otherwise.
    virtual void releasePauseButtonPushed() = 0;

    // The operator's Play: with the player closed, starts its output and,
    // when that succeeds, plays the selected row; paused or holding the
    // first frame, resumes; otherwise plays the selected row.
    virtual void playButtonPushed() = 0;
    // The operator's Pause: pauses the player when the window is its
    // delegate.
    virtual void pauseButtonPushed() = 0;
    // The operator's Shuffle: refused with a beep when editing is not
    // allowed; otherwise the document's randomize, then the count line and
    // the table are refreshed. The sender is only compared, never used.
    virtual void randomize(const void *sender) = 0;

    // Seconds, as the window's playback timer last computed them: of the
    // whole playlist still to play and already played, and of the playing
    // item still to play and already played.
    virtual double remainingPlaylistTimeInSeconds() const = 0;
    virtual double elapsedPlaylistTimeInSeconds() const = 0;
    virtual double remainingItemTimeInSeconds() const = 0;
    virtual double elapsedItemTimeInSeconds() const = 0;

    // Moves the window to the top of the main screen, 480 points wide, at
    // the left edge (the playlist on air) or 480 points from it (the next).
    virtual void positionWindowAsCurrent() = 0;
    virtual void positionWindowAsNext() = 0;

    // The player status last reported to the window.
    virtual KVREnginePlaybackStatus playbackStatus() const = 0;

    // Relinks or validates again the items whose files came back or went.
    virtual void updateOfflineClips() = 0;

    // --- Application commands ------------------------------------------------
    // The application's menu and the preferences reach the window through
    // these; senders are only compared.

    // Selects the next, or previous, item matching the window's search text.
    virtual void findNextClip() = 0;
    virtual void findPreviousClip() = 0;
    // Scrolls the playing item to the centre and turns auto-follow on.
    virtual void now(const void *sender) = 0;
    // Shows or hides the speed and jog/shuttle bar.
    virtual void showJogShuttle() = 0;
    virtual void hideJogShuttle() = 0;
    // The player's settings changed: shows its format description and
    // updates the key button.
    virtual void videoPlayerSettingsDidChange() = 0;
    // Asks the document to validate all its items again.
    virtual void checkForMissingClips(const void *sender) = 0;

    // --- Window operations the remote-control handlers use ------------------
    // The window's own actions take their sender, which is only compared
    // (doubleClick tells the item table's double click from the others).

    // Cues the selected row's item (the document's first valid item when no
    // row is selected) from 0, with the document's hold-last-frame choice.
    virtual void cueSelectedClip(const void *sender) = 0;
    // The same with cue off.
    virtual void playSelectedClip(const void *sender) = 0;
    // The playing clip, if any, cued or played again from 0.
    virtual void reCueCurrentClip(const void *sender) = 0;
    virtual void rePlayCurrentClip(const void *sender) = 0;
    // Cues, from 0, the forced next valid item after the playing clip;
    // nothing when there is none.
    virtual void cueNextClip(const void *sender) = 0;
    // With an item playing, plays the forced next valid item after it.
    virtual void skipToNextButtonPushed() = 0;
    // With an item playing, plays it again from its start when more than
    // 2 s of it have played, else the forced previous valid item, with the
    // document's cue mode; nothing when no item plays or none is found.
    virtual void skipToPreviousButtonPushed() = 0;
    // Plays the clicked row (the sender is the item table) or the first
    // selected row from 0 and sets auto-follow to the play's result.
    virtual void doubleClick(const void *sender) = 0;

    // Whether the item table follows the playing item.
    virtual bool autoFollowPlayback() const = 0;
    virtual void setAutoFollowPlayback(bool autoFollowPlayback) = 0;
    // Whether the window's document is the one its player plays.
    virtual bool isPlayerDelegate() const = 0;
    // The window's player; null when it has none.
    virtual PlaybackController *videoPlayer() const = 0;

    // The item table: its first selected row (-1 when none) and its number
    // of rows. selectRowsAtIndexes replaces the selection.
    virtual int64_t selectedRow() const = 0;
    virtual int64_t numberOfRows() const = 0;

    // A note on received from MIDI (the application delegate routes it
    // here): records it as the last one received; while the window learns a
    // note, ends its learning sheet with acceptance and answers true;
    // otherwise plays from 0 the first item whose input MIDI channel and
    // note are these (an item with both at 0 has no trigger) and answers
    // true, or answers false when none matches.
    virtual bool receivedMIDINote(int32_t note, int32_t channel) = 0;

    // --- Video switcher --------------------------------------------------------
    // The switcher's controller is passed as an opaque pointer, only compared
    // (the controller lives in the application layer).

    // A switcher connected or went away.
    virtual void ATEMDeviceDidConnect(const void *device) = 0;
    virtual void ATEMDeviceDidDisconnect(const void *device) = 0;
    // The tally: the clip-player input went on air (play), or left it (cue
    // the next clip when "ATEMAutoCueNextItem" is on).
    virtual void ATEMTriggeredPlaybackStartForDevice(const void *device) = 0;
    virtual void ATEMTriggeredPlaybackStopForDevice(const void *device) = 0;

    // --- Remote control (bodies in the ui library) ---------------------------
    // Main thread. Each maps one command onto the window's own actions, with
    // the window as sender; the play-type commands set auto-follow first.
    // Stop and the two pause commands write their as-run line ("GPI STOP",
    // "GPI PAUSE ON", "GPI PAUSE OFF", under the document's display name)
    // before they act, whether or not anything plays.
    void gpiCueSelectedClip();
    void gpiPlaySelectedClip();
    void gpiReCueCurrentClip();
    void gpiRePlayCurrentClip();
    void gpiCueNextClip();
    void gpiPlayNextClip();
    // Play or pause by the player's state: not the player's delegate plays
    // the selected row; in cue mode Playing pauses, Paused or Hold First
    // Frame resumes, anything else cues the selected row; outside cue mode
    // with a clip playing, Playing pauses, Paused or Hold First Frame
    // resumes, Hold Last Frame plays the selected row, anything else does
    // nothing; with no clip playing, plays the selected row.
    void gpiSpaceBar();
    void gpiStop();
    void gpiPause();
    void gpiReleasePause();
    // Moves the selection one row up (the first row stays) or down (the last
    // row stays); no selection selects the first row; an empty table does
    // nothing.
    void gpiSelectPreviousClip();
    void gpiSelectNextClip();
    // Plays from 0 the first item of the document whose input MIDI channel
    // and note are these and answers true, whatever the play answers; false
    // when none matches. An item whose channel and note are both 0 has no
    // trigger.
    bool processMIDINote(int32_t note, int32_t channel);
};
