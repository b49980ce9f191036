/*
 * Filters three item view primitives out of a proxy style and passes the rest on, through one
 * instance made on first use.
 */
#include "ui/PlaylistItemTableRowView.h"

PlaylistItemTableRowView *PlaylistItemTableRowView::shared()
{
    // Never deleted: a table may be destroyed after any other object.
    static PlaylistItemTableRowView *style = new PlaylistItemTableRowView;
    return style;
}

void PlaylistItemTableRowView::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                             QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case PE_PanelItemViewRow:
    case PE_PanelItemViewItem:
    case PE_FrameFocusRect:
        // Returning without a call to the base is what leaves the element unpainted.
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}
