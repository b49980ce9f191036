/*
 * The setters store a colour or radius and schedule a repaint; paintEvent then fills a single
 * antialiased path.
 */
#include "ui/PlainColorView.h"

#include <QPainter>
#include <QPainterPath>

PlainColorView::PlainColorView(QWidget *parent) : QWidget(parent)
{
}

void PlainColorView::setBackgroundColor(const QColor &color)
{
    // Setting the same colour again costs no repaint.
    if (color == m_backgroundColor)
        return;
    m_backgroundColor = color;
    update();
}

void PlainColorView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    update();
}

void PlainColorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // Pixels outside the rounded corners are left unpainted by this view.
    outline.addRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    painter.fillPath(outline, m_backgroundColor);
}
