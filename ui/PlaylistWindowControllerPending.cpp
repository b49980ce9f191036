// The playlist window's members whose duties come with the window's later
// work (transport, the player's reports, keyboard, MIDI, search, editing, the
// table's data source): each is neutral for now, doing nothing and answering
// false or nothing, so the window can already be made, bound and closed.
#include "ui/PlaylistWindowController.h"

// --- Transport and the scheduler's entry points ----------------------------------------

bool PlaylistWindowController::playClip(const std::shared_ptr<PlaylistItem> &, double)
{
    return false;
}

bool PlaylistWindowController::playClipAtIndex(int64_t, double)
{
    return false;
}

bool PlaylistWindowController::cueClip(const std::shared_ptr<PlaylistItem> &, double, bool)
{
    return false;
}

bool PlaylistWindowController::startPlaybackAtPlaylistPosition(double, bool)
{
    return false;
}

void PlaylistWindowController::stopPlaybackButtonPushed() {}
void PlaylistWindowController::releasePauseButtonPushed() {}
void PlaylistWindowController::playButtonPushed() {}
void PlaylistWindowController::pauseButtonPushed() {}
void PlaylistWindowController::randomize(const void *) {}
void PlaylistWindowController::positionWindowAsCurrent() {}
void PlaylistWindowController::positionWindowAsNext() {}
void PlaylistWindowController::updateOfflineClips() {}
void PlaylistWindowController::cueSelectedClip(const void *) {}
void PlaylistWindowController::playSelectedClip(const void *) {}
void PlaylistWindowController::reCueCurrentClip(const void *) {}
void PlaylistWindowController::rePlayCurrentClip(const void *) {}
void PlaylistWindowController::cueNextClip(const void *) {}
void PlaylistWindowController::skipToNextButtonPushed() {}
void PlaylistWindowController::skipToPreviousButtonPushed() {}
void PlaylistWindowController::doubleClick(const void *) {}

void PlaylistWindowController::setAutoFollowPlayback(bool autoFollowPlayback)
{
    m_autoFollowPlayback = autoFollowPlayback;
}

// --- MIDI and the switcher ----------------------------------------------------------------

bool PlaylistWindowController::receivedMIDINote(int32_t, int32_t)
{
    return false;
}

void PlaylistWindowController::ATEMDeviceDidConnect(const void *) {}
void PlaylistWindowController::ATEMDeviceDidDisconnect(const void *) {}
void PlaylistWindowController::ATEMTriggeredPlaybackStartForDevice(const void *) {}
void PlaylistWindowController::ATEMTriggeredPlaybackStopForDevice(const void *) {}

// --- Menu commands of the application ----------------------------------------------------

void PlaylistWindowController::findNextClip() {}
void PlaylistWindowController::findPreviousClip() {}
void PlaylistWindowController::now(const void *) {}
void PlaylistWindowController::showJogShuttle() {}
void PlaylistWindowController::hideJogShuttle() {}
void PlaylistWindowController::checkForMissingClips(const void *) {}

// --- The player's reports and the time information ------------------------------------------

void PlaylistWindowController::scrollToPlayingItem() {}

// --- Progress bars ---------------------------------------------------------------------------

void PlaylistWindowController::showScrubView(PlaybackProgressView *) {}
void PlaylistWindowController::updateScrubTimeInformationsWithPosition(double, double) {}

// --- Menus of the controls and the keyboard ------------------------------------------------

QMenu *PlaylistWindowController::contextualMenuForButton(MIDIAssignableButton *)
{
    return nullptr;
}

QMenu *PlaylistWindowController::contextualMenuForSegmentAtIndex(int32_t)
{
    return nullptr;
}

QMenu *PlaylistWindowController::tableView(KVRTableViewWithMenu *, const platform::IndexSet &)
{
    return nullptr;
}

void PlaylistWindowController::keyDown(QKeyEvent *) {}

// --- Pieces of the creation steps ---------------------------------------------------------------

void PlaylistWindowController::updateLiveSourcePopupButton() {}
void PlaylistWindowController::detailsLevelSegmentedControlPushed() {}
void PlaylistWindowController::updateCounterMenu() {}
void PlaylistWindowController::playlistBoundsChanged() {}
