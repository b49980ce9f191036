#pragma once

class QContextMenuEvent;
class QMenu;

// A view whose context menu is decided at the moment of the right click, for
// the place clicked. Views that take their menu from another view (an image
// inside a table row) ask that view through this interface.
//
// Main thread only, like every view.
class ContextMenuSource
{
public:
    virtual ~ContextMenuSource() = default;

    // The menu for a right click where the event says (its globalPos()), or
    // nullptr for none. The menu stays its owner's; the caller only shows it.
    virtual QMenu *menuForEvent(const QContextMenuEvent &event) = 0;

    // What a view's contextMenuEvent does: shows the menu for the event at its
    // global position and accepts the event; with no menu, ignores the event
    // so that it goes on to the parent, as any unanswered right click does.
    void popUpContextMenu(QContextMenuEvent *event);
};
