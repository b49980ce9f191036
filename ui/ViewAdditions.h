#pragma once

#include <QPointF>

class QWidget;

// Frame arithmetic on widgets, in the parent's coordinates. Widget geometry is
// whole pixels: positions computed at a half pixel are rounded to the nearest
// (halves away from zero). Main thread only.
namespace ViewAdditions {

// The middle of the widget's frame (origin + size / 2).
QPointF center(const QWidget &view);
// Moves the frame so that its middle is the point; the size stays.
void setCenter(QWidget &view, const QPointF &center);
// Moves the frame horizontally so that its middle x is the value.
void setMidX(QWidget &view, double midX);
// Sets the frame's height, keeping its origin and width.
void setHeight(QWidget &view, double height);

} // namespace ViewAdditions
