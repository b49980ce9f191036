/*
 * Centres a cell's text by changing the rectangle it is drawn or edited in. paint and
 * updateEditorGeometry take that rectangle from the same function, so text and editor start from
 * the same frame. paint draws the item twice: an emptied copy over the whole cell, then the
 * content in the adjusted frame.
 */
#include "ui/KVRVerticallyCenteredTextFieldCell.h"

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include <cmath>

QRectF KVRVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF &frame,
                                                                               double fontBoundingHeight)
{
    // Rounded up in single precision: a height a hair above a whole number in
    // double (17.0000000001) stays that number.
    const double height = std::ceil(float(fontBoundingHeight));
    // A frame 30 high and a height of 17 give floor(6.5) = 6, so the result is 18 high. Text
    // taller than the frame makes the inset negative and the frame grows: 10 against 17 gives -4
    // and again 18.
    const double inset = std::floor((frame.height() - height) * 0.5);
    return QRectF(frame.x(), frame.y() + inset, frame.width(), frame.height() - 2.0 * inset);
}

QRectF KVRVerticallyCenteredTextFieldCell::adjustedFrameToVerticallyCenterText(const QRectF &frame,
                                                                               const std::optional<QFont> &font)
{
    // The font's line box (ascent and descent) stands for its bounding box.
    const double height = font ? QFontMetricsF(*font).height() : 0.0;
    return adjustedFrameToVerticallyCenterText(frame, height);
}

void KVRVerticallyCenteredTextFieldCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const
{
    QStyleOptionViewItem opt = option;
    // Fills in the text, font and icon from the model, so it must run before the two copies are
    // made.
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();

    // Background and selection over the whole cell...
    QStyleOptionViewItem panel = opt;
    // Without this the first pass would draw the content as well, uncentred beneath the second.
    panel.text.clear();
    panel.icon = QIcon();
    panel.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration
                        | QStyleOptionViewItem::HasCheckIndicator);
    style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

    // ...the cell's content in the centred frame.
    QStyleOptionViewItem content = opt;
    content.rect = adjustedFrameToVerticallyCenterText(QRectF(opt.rect), std::optional<QFont>(opt.font)).toRect();
    style->drawControl(QStyle::CE_ItemViewItem, &content, painter, widget);
}

void KVRVerticallyCenteredTextFieldCell::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                                              const QModelIndex &index) const
{
    // The base class places the editor by the option's rect, so a changed copy is enough.
    QStyleOptionViewItem adjusted = option;
    adjusted.rect =
        adjustedFrameToVerticallyCenterText(QRectF(option.rect), std::optional<QFont>(option.font)).toRect();
    QStyledItemDelegate::updateEditorGeometry(editor, adjusted, index);
}
