#include "ui/ContextMenuSource.h"

#include <QContextMenuEvent>
#include <QMenu>

void ContextMenuSource::popUpContextMenu(QContextMenuEvent *event)
{
    QMenu *menu = menuForEvent(*event);
    if (!menu) {
        event->ignore();
        return;
    }
    event->accept();
    // Not exec(): the menu must not run an event loop of its own inside the
    // view's event handler.
    menu->popup(event->globalPos());
}
