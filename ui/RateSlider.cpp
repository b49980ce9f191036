/*
 * Turns a logarithmically stored slider position into a playback rate, paints an optional mark
 * under the standard slider and passes presses and releases to the drag reporting. The base class
 * does its own mouse handling first in both events.
 */
#include "ui/RateSlider.h"

#include "KVRIOLib/Utilities/Color.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <cmath>

RateSlider::RateSlider(QWidget *parent) : FloatSlider(parent)
{
}

float RateSlider::floatValue() const
{
    // Worked out from the stored double, answered in single precision: ln 20000
    // then reads exactly 2.
    return float(std::exp(doubleValue()) / 10000.0);
}

void RateSlider::setDrawSpecialMark(bool drawSpecialMark)
{
    if (drawSpecialMark == m_drawSpecialMark)
        return;
    m_drawSpecialMark = drawSpecialMark;
    update();
}

QRectF RateSlider::barRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

// With a range of 8.21 to 10.21 and a bar 100 wide at x 0, the fraction is 0.5 and the mark lands
// at 48.
float RateSlider::specialMarkX() const
{
    const QRectF bar = barRect();
    const float fraction = (kNormalSpeedMark - float(minValue())) / (float(maxValue()) - float(minValue()));
    return fraction * float(bar.width()) + float(bar.x()) - 2.0f;
}

void RateSlider::paintEvent(QPaintEvent *event)
{
    if (m_drawSpecialMark) {
        // Ends before the standard slider paints over it.
        const QRectF bar = barRect();
        const double x = specialMarkX();
        // The painter's scope matters: the base class paints the same widget next, and Qt allows
        // one active painter per widget at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(Color::lightGrayColor().toQColor(), 1.0));
        painter.drawLine(QPointF(x, bar.y() + 12), QPointF(x, bar.y() + 30));
    }
    FloatSlider::paintEvent(event);
}

void RateSlider::mousePressEvent(QMouseEvent *event)
{
    FloatSlider::mousePressEvent(event);
    m_dragReporting.mousePressed(this, event);
}

void RateSlider::mouseReleaseEvent(QMouseEvent *event)
{
    FloatSlider::mouseReleaseEvent(event);
    m_dragReporting.mouseReleased(this, event);
}
