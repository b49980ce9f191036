// The playlist window's members whose duties come with the window's later
// work (the keyboard and the speed area): each is neutral for now, doing
// nothing, so the window can already be made, bound and closed.
#include "ui/PlaylistWindowController.h"

// --- Menu commands of the application ----------------------------------------------------

void PlaylistWindowController::showJogShuttle() {}
void PlaylistWindowController::hideJogShuttle() {}

// --- The keyboard ------------------------------------------------------------------------------

void PlaylistWindowController::keyDown(QKeyEvent *) {}
