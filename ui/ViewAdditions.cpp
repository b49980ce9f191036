#include "ui/ViewAdditions.h"

#include <QRect>
#include <QWidget>

#include <cmath>

namespace ViewAdditions {

namespace {

int toPixels(double value)
{
    return static_cast<int>(std::lround(value));
}

} // namespace

QPointF center(const QWidget &view)
{
    const QRect frame = view.geometry();
    return QPointF(frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0);
}

void setCenter(QWidget &view, const QPointF &center)
{
    const QRect frame = view.geometry();
    view.move(toPixels(center.x() - frame.width() / 2.0), toPixels(center.y() - frame.height() / 2.0));
}

void setMidX(QWidget &view, double midX)
{
    const QRect frame = view.geometry();
    view.move(toPixels(midX - frame.width() / 2.0), frame.y());
}

void setHeight(QWidget &view, double height)
{
    const QRect frame = view.geometry();
    view.setGeometry(frame.x(), frame.y(), frame.width(), toPixels(height));
}

} // namespace ViewAdditions
