/*
 * Keeps the value as a double and uses the integer track only to show it and to take the user's
 * moves, with m_showing telling the two directions apart.
 */
#include "ui/FloatSlider.h"

#include <algorithm>
#include <cmath>

FloatSlider::FloatSlider(QWidget *parent) : FloatSlider(Qt::Horizontal, parent)
{
}

FloatSlider::FloatSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent)
{
    QSlider::setRange(0, kResolution);
    connect(this, &QSlider::valueChanged, this, &FloatSlider::takeSliderPosition);
}

void FloatSlider::setRange(double minValue, double maxValue)
{
    m_minValue = minValue;
    m_maxValue = std::max(minValue, maxValue);
    setDoubleValue(m_doubleValue);
    // A value that still fits makes setDoubleValue return early, so the track is placed again
    // here: 0.5 moves from 5000 to 2500 when the range 0 to 1 becomes 0 to 2.
    showValue();
}

void FloatSlider::setDoubleValue(double value)
{
    const double clamped = std::clamp(value, m_minValue, m_maxValue);
    if (clamped == m_doubleValue)
        return;
    m_doubleValue = clamped;
    showValue();
    emit doubleValueChanged(m_doubleValue);
}

void FloatSlider::showValue()
{
    const double span = m_maxValue - m_minValue;
    const int position = span > 0 ? int(std::lround((m_doubleValue - m_minValue) / span * kResolution)) : 0;
    // When the position changes, setValue emits valueChanged before it returns; without the flag,
    // 0.33333 would come back from position 3333 as 0.3333.
    m_showing = true;
    setValue(position);
    m_showing = false;
}

void FloatSlider::takeSliderPosition(int position)
{
    // Only a move of the track by the user changes the value; a value set by
    // a call keeps its full precision.
    if (m_showing)
        return;
    const double value = m_minValue + (m_maxValue - m_minValue) * position / kResolution;
    if (value == m_doubleValue)
        return;
    m_doubleValue = value;
    emit doubleValueChanged(m_doubleValue);
}
