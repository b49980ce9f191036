#pragma once

#include <QRectF>
#include <QStyledItemDelegate>

#include <optional>

class QFont;

// A text cell of item views whose text, and the editor that edits it, sit in
// the vertical middle of the cell: the cell's frame is inset top and bottom so
// that it is just as high as the font's bounding height. The background and
// selection still cover the whole cell.
//
// Main thread only, like every delegate.
class KVRVerticallyCenteredTextFieldCell : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The frame inset vertically by floor((frame height - h) / 2), where h is
    // the font's bounding height rounded up (0 without a font); not inset
    // horizontally.
    static QRectF adjustedFrameToVerticallyCenterText(const QRectF &frame, const std::optional<QFont> &font);
    static QRectF adjustedFrameToVerticallyCenterText(const QRectF &frame, double fontBoundingHeight);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
};
