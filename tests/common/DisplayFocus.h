#pragma once

// The X display as its server holds it (the input focus, the stacking of the
// windows, their places), for tests that check what this program asked of it.
//
// The test programs of a run share one X display, and with it one input
// focus. Two things follow. The server ignores a focus request stamped
// earlier than the focus's last change, and Qt stamps its requests with the
// time of the last event it received: when another program set the focus
// after this one last heard from the server, this one's next request is
// silently void. And another program can move the focus at any moment, so
// "has the focus now" is nothing a test can wait for.
//
// A test that checks that a request for the focus (or a raise) was made does
// it while holding the display: no other program's request is carried out
// meanwhile, and this program's request time is brought up to the server's
// first, so the request is honoured exactly when it is made and the server's
// answer read during the hold tells. Only the display's own state is read:
// Qt's activation follows from the server's focus event later.

#include <QList>
#include <QRect>
#include <QtGui/qwindowdefs.h>

namespace vantelo::test {

// Holds the X display (a server grab) for this program from construction to
// destruction; the other programs' requests wait meanwhile, so keep the hold
// short and never wait in it for another program. Main thread; needs the
// application's X connection (the xcb platform).
class DisplayHold
{
public:
    DisplayHold();
    ~DisplayHold();
    DisplayHold(const DisplayHold &) = delete;
    DisplayHold &operator=(const DisplayHold &) = delete;

    // False when there is no X display or this program's request time could
    // not be brought up to date (then nothing is held).
    bool isHeld() const { return m_held; }

private:
    bool m_held = false;
};

// The window that has the display's input focus; 0 for none, or without an X
// display. Asked on the application's own connection: the answer comes after
// every request Qt sent before, so no wait is needed.
WId inputFocus();

// The top-level windows of the display, bottom to top (there is no window
// manager: they are the root's own children). Empty without an X display.
QList<WId> stackingOrder();

// Where the display has a top-level window: its place on the root and its
// size, as the server holds them after every request Qt sent before (asked on
// the application's own connection, so no wait is needed). Qt's own geometry
// follows only from the server's configure event, which a busy display sends
// late: a test that checks where a window was asked to go reads it here.
// Null for an unknown window, or without an X display.
QRect serverGeometry(WId window);

} // namespace vantelo::test
