/*
 * Passes each mouse press and release to the slider first and then to the drag reporting, and
 * gives the value as a fraction of its range.
 */
#include "ui/InOutCustomSlider.h"

#include <QMouseEvent>

InOutCustomSlider::InOutCustomSlider(QWidget *parent) : FloatSlider(Qt::Horizontal, parent)
{
    setRange(0.0, 1.0);
    setFocusPolicy(Qt::StrongFocus);
}

float InOutCustomSlider::knobRatio() const
{
    const double span = maxValue() - minValue();
    // The test keeps an empty range from dividing by zero.
    return span > 0 ? float((doubleValue() - minValue()) / span) : 0.0f;
}

void InOutCustomSlider::mousePressEvent(QMouseEvent *event)
{
    FloatSlider::mousePressEvent(event);
    m_dragReporting.mousePressed(this, event);
}

void InOutCustomSlider::mouseReleaseEvent(QMouseEvent *event)
{
    FloatSlider::mouseReleaseEvent(event);
    m_dragReporting.mouseReleased(this, event);
}
