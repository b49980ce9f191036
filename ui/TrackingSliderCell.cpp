#include "ui/TrackingSliderCell.h"

#include <QMouseEvent>

TrackingSliderCell::TrackingSliderCell(QWidget *parent) : FloatSlider(parent)
{
}

void TrackingSliderCell::mousePressEvent(QMouseEvent *event)
{
    FloatSlider::mousePressEvent(event);
    m_dragReporting.mousePressed(this, event);
}

void TrackingSliderCell::mouseReleaseEvent(QMouseEvent *event)
{
    FloatSlider::mouseReleaseEvent(event);
    m_dragReporting.mouseReleased(this, event);
}
