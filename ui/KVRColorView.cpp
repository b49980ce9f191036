/*
 * Fills a widget with one colour, as a plain or a rounded rectangle; the setters store the look
 * and schedule a repaint, and paintEvent reads it back.
 */
#include "ui/KVRColorView.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

KVRColorView::KVRColorView(QWidget *parent) : QWidget(parent)
{
}

void KVRColorView::setColor(const QColor &color, double alpha)
{
    m_color = color;
    // Replaces whatever alpha the given colour carried; 0 is transparent, 1 opaque.
    m_color.setAlphaF(float(alpha));
    update();
}

void KVRColorView::setRoundedPath(bool roundedPath, double radius)
{
    m_roundedPath = roundedPath;
    m_radius = radius;
    update();
}

void KVRColorView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    if (!m_roundedPath) {
        painter.fillRect(event->rect(), m_color);
        return;
    }
    // The outline is the whole view's; only the part being drawn is filled.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipRect(event->rect());
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    painter.fillPath(path, m_color);
}
