/*
 * Answers a right click on an image with the menu of an ancestor widget.
 */
#include "ui/ClickableImageView.h"

#include <QContextMenuEvent>
#include <QMenu>

ClickableImageView::ClickableImageView(QWidget *parent) : QLabel(parent)
{
}

QMenu *ClickableImageView::menuForEvent(const QContextMenuEvent &event)
{
    QWidget *ancestor = this;
    // Three steps: parent, grandparent, great-grandparent. A null on the way ends the walk and
    // makes the cast null.
    for (int level = 0; level < 3 && ancestor; ++level)
        ancestor = ancestor->parentWidget();
    auto *source = dynamic_cast<ContextMenuSource *>(ancestor);
    return source ? source->menuForEvent(event) : nullptr;
}

void ClickableImageView::contextMenuEvent(QContextMenuEvent *event)
{
    popUpContextMenu(event);
}
