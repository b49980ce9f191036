// The playlist window's members whose duties come with the window's later
// work (the keyboard and the speed area): each is neutral for now, doing
// nothing, so the window can already be made, bound and closed.
#include "ui/PlaylistWindowController.h"

#include <QKeyEvent>

// --- Menu commands of the application ----------------------------------------------------

void PlaylistWindowController::showJogShuttle() {}
void PlaylistWindowController::hideJogShuttle() {}

// --- The keyboard ------------------------------------------------------------------------------

bool PlaylistWindowController::keyDown(QKeyEvent *)
{
    return false;
}

bool PlaylistWindowController::widgetKeepsKey(const QWidget *widget, const QKeyEvent *event) const
{
    // The table moves its selection and deletes its rows itself, also
    // while the player is locked.
    if (widget != m_tableView)
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return true;
    default:
        return false;
    }
}
