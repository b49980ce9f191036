// The playlist window's members whose duties come with the window's later
// work (transport, the player's reports, keyboard, MIDI, search, editing, the
// table's data source): each is neutral for now, doing nothing and answering
// false or nothing, so the window can already be made, bound and closed.
#include "ui/PlaylistWindowController.h"

void PlaylistWindowController::randomize(const void *) {}

// --- Menu commands of the application ----------------------------------------------------

void PlaylistWindowController::showJogShuttle() {}
void PlaylistWindowController::hideJogShuttle() {}
void PlaylistWindowController::checkForMissingClips(const void *) {}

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
