#include "ui/BasicBlackView.h"

#include <QPainter>
#include <QPainterPath>

BasicBlackView::BasicBlackView(QWidget *parent) : QWidget(parent)
{
}

void BasicBlackView::setStandardColor(const QColor &color)
{
    m_standardColor = color;
    update();
}

void BasicBlackView::setBlackInterfaceColor(const QColor &color)
{
    m_blackInterfaceColor = color;
    update();
}

void BasicBlackView::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void BasicBlackView::setBorderOptions(unsigned options)
{
    m_borderOptions = options;
    update();
}

void BasicBlackView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_standardColor);
    if (!m_borderOptions)
        return;
    // Lines on the bounds inset by half a pixel, so that each covers exactly
    // the outermost row or column of pixels.
    const QRectF edges = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    const auto line = [&path](QPointF from, QPointF to) {
        path.moveTo(from);
        path.lineTo(to);
    };
    if (m_borderOptions & BorderBottom)
        line(edges.bottomLeft(), edges.bottomRight());
    if (m_borderOptions & BorderRight)
        line(edges.topRight(), edges.bottomRight());
    if (m_borderOptions & BorderTop)
        line(edges.topLeft(), edges.topRight());
    if (m_borderOptions & BorderLeft)
        line(edges.topLeft(), edges.bottomLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_borderColor, 1.0));
    painter.drawPath(path);
}
