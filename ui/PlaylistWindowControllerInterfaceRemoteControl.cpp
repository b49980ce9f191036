// The remote-control handlers of the playlist window (see
// PlaylistWindowControllerInterface.h): GPI commands and the per-clip MIDI
// trigger, over the window's own operations. Main thread.
#include "playlist/PlaylistWindowControllerInterface.h"

#include "platform/Dispatch.h"
#include "playlist/AsRunLogService.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

namespace {

// Yields null both when the window has no document and when its document is of another type, so
// callers must test the result before using it.
std::shared_ptr<PlaylistDocument> playlistDocumentOf(const PlaylistWindowControllerInterface &window)
{
    return std::dynamic_pointer_cast<PlaylistDocument>(window.document());
}

// Written before the command acts, so the log shows the operator's intent
// even when the command then does nothing (nothing playing).
void writeRemoteControlLine(const PlaylistWindowControllerInterface &window, const QString &text)
{
    AsRunLogService *log = AsRunLogService::shared();
    // Logging is optional: without a log service the line is dropped and the calling handler still
    // carries out its command.
    if (!log)
        return;
    // The base document is enough here because only its display name is needed; with no document
    // the line is logged under an empty name.
    const auto document = window.document();
    log->writeStringToAsRunLog(text, document ? document->displayName() : QString(), false, false);
}

} // namespace

void PlaylistWindowControllerInterface::gpiCueSelectedClip()
{
    // The assertion only checks the thread, it does not switch to it, so a caller on another
    // thread must dispatch to the main queue first.
    DISPATCH_ASSERT_MAIN_QUEUE();
    cueSelectedClip(this);
}

void PlaylistWindowControllerInterface::gpiPlaySelectedClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    setAutoFollowPlayback(true);
    playSelectedClip(this);
}

void PlaylistWindowControllerInterface::gpiReCueCurrentClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    reCueCurrentClip(this);
}

void PlaylistWindowControllerInterface::gpiRePlayCurrentClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    rePlayCurrentClip(this);
}

void PlaylistWindowControllerInterface::gpiCueNextClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    cueNextClip(this);
}

void PlaylistWindowControllerInterface::gpiPlayNextClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    setAutoFollowPlayback(true);
    skipToNextButtonPushed();
}

// One command that pauses, resumes, cues or starts depending on player status, cue mode and
// whether a clip is current.
void PlaylistWindowControllerInterface::gpiSpaceBar()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    setAutoFollowPlayback(true);
    if (!isPlayerDelegate()) {
        doubleClick(this);
        return;
    }
    PlaybackController *player = videoPlayer();
    // A window without a player reads as a closed output: nothing to pause
    // or resume.
    const KVREnginePlaybackStatus status = player ? player->status() : KVREnginePlaybackStatusClosed;
    const auto document = playlistDocumentOf(*this);
    // Both flags stay false without a player, because the status then reads Closed. That is what
    // lets the branches below dereference player without another null check.
    const bool isPausable = status == KVREnginePlaybackStatusPlaying;
    const bool isResumable = status == KVREnginePlaybackStatusPaused || status == KVREnginePlaybackStatusHoldFirstFrame;

    // In cue mode every status other than playing, paused or holding the first frame cues the
    // selection, including a held last frame, and no current clip is required.
    if (document && document->cueMode()) {
        if (isPausable)
            player->pause();
        else if (isResumable)
            player->resume();
        else
            cueSelectedClip(this);
    } else if (currentlyPlayingClip()) {
        // With a clip current outside cue mode, only a held last frame leads to doubleClick; any
        // remaining status, such as Closed, leaves the press without effect.
        if (isPausable)
            player->pause();
        else if (isResumable)
            player->resume();
        else if (status == KVREnginePlaybackStatusHoldLastFrame)
            doubleClick(this);
    } else {
        doubleClick(this);
    }
}

void PlaylistWindowControllerInterface::gpiStop()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    writeRemoteControlLine(*this, QStringLiteral("GPI STOP"));
    stopPlaybackButtonPushed();
}

void PlaylistWindowControllerInterface::gpiPause()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    writeRemoteControlLine(*this, QStringLiteral("GPI PAUSE ON"));
    // Pause and release are separate commands that do not look at the player status here, unlike
    // the toggle in gpiSpaceBar.
    pauseButtonPushed();
}

void PlaylistWindowControllerInterface::gpiReleasePause()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    writeRemoteControlLine(*this, QStringLiteral("GPI PAUSE OFF"));
    releasePauseButtonPushed();
}

void PlaylistWindowControllerInterface::gpiSelectPreviousClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const int64_t row = selectedRow();
    // Row 3 moves to 2, while row 0 or a negative row (no selection) selects row 0. An empty list
    // is left alone.
    if (row > 0)
        selectRowsAtIndexes(platform::IndexSet(row - 1));
    else if (numberOfRows() > 0)
        selectRowsAtIndexes(platform::IndexSet(0));
}

void PlaylistWindowControllerInterface::gpiSelectNextClip()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const int64_t rows = numberOfRows();
    const int64_t row = selectedRow();
    // Selection stops at the end without wrapping: with 5 rows, row 4 returns here.
    if (rows <= 0 || row >= rows - 1)
        return;
    // A negative row means nothing is selected, so the first step lands on row 0.
    selectRowsAtIndexes(platform::IndexSet(row < 0 ? 0 : row + 1));
}

// Returns true when an item claims the note, and false when none does or the window has no
// playlist document.
bool PlaylistWindowControllerInterface::processMIDINote(int32_t note, int32_t channel)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto document = playlistDocumentOf(*this);
    if (!document)
        return false;
    // The first match in playlist order wins, so a later item with the same channel and note is
    // not triggered.
    for (const auto &item : document->playlistItems()) {
        const int32_t itemChannel = item->inputMIDIChannel();
        const int32_t itemNote = item->inputMIDINote();
        // Only the pair 0/0 means unassigned: channel 0 with note 60, or channel 1 with note 0, is
        // still a live trigger. An incoming 0/0 therefore matches nothing.
        if (itemChannel == 0 && itemNote == 0)
            continue; // no trigger assigned
        if (itemChannel == channel && itemNote == note) {
            // The note was meant for this item even if the player refuses it.
            playClip(item, 0);
            return true;
        }
    }
    return false;
}
