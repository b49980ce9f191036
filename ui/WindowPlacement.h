#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

class QWidget;

// Where a top-level window goes when the program, not the window manager,
// chooses its place: a frame restored from a file or made for another
// machine's screens must come out whole on one of this machine's.
//
// Frames here are outer frames, title bar and borders included, in the
// desktop's coordinates (origin top left), as QWidget::frameGeometry gives
// them.
//
// Threads: main thread only (widgets and screens).
namespace WindowPlacement {

// The frame moved, and shrunk where it is larger, so that it lies inside one
// of the screen areas: the one it overlaps most, else the one nearest to
// its centre. Unchanged without screens.
QRect fittedToScreens(const QRect &frame, const QList<QRect> &screenAreas);

// The screens' areas free for windows (panels and docks left out).
QList<QRect> availableScreenAreas();

// The size of the window manager's frame around the window: its own once it
// is decorated, else that of another decorated window of the program of the
// same kind (a hidden window has none yet), else none.
QMargins frameMargins(const QWidget *window);

// Gives the window the outer frame, fitted to the screens. The window
// manager puts a frame that is not there yet around a window only once it
// is shown: where the frame's size was guessed, the window's size is set
// again once the real one is known, so that the outer frame keeps the size
// asked for.
void setFrame(QWidget *window, const QRect &frame);

// QWidget::setGeometry for a window that has a place on the screen (shown,
// or moved by the program). A window not yet placed only takes the size: its
// place is the window manager's to give when it shows, and setting the place
// of its inside would pin the inside there, with the title bar above it (off
// the screen at the top edge).
void setInnerGeometry(QWidget *window, const QRect &geometry);

} // namespace WindowPlacement
