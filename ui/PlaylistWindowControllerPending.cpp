// The playlist window's members whose duties come with the window's later
// work (transport, the player's reports, keyboard, MIDI, search, editing, the
// table's data source): each is neutral for now, doing nothing and answering
// false or nothing, so the window can already be made, bound and closed.
#include "ui/PlaylistWindowController.h"

void PlaylistWindowController::randomize(const void *) {}
void PlaylistWindowController::updateOfflineClips() {}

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
