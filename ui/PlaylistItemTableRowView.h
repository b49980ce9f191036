#pragma once

#include <QProxyStyle>

// The rows of the playlist table draw no selection of their own: the row's
// selected state reaches the row cell (PlaylistTableCellView) through its
// option, and the cell paints it in its status colours. A style over the
// application's that leaves out the item views' row and item panels and the
// focus frame; every other element is the application style's.
//
// Main thread only. One instance serves every table; it lives as long as the
// process, so no table can outlive it.
class PlaylistItemTableRowView : public QProxyStyle
{
    Q_OBJECT

public:
    static PlaylistItemTableRowView *shared();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;

private:
    PlaylistItemTableRowView() = default;
};
