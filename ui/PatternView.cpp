/*
 * Paints one fixed grey over the exposed rectangle; the pattern brush and gradient are only stored
 * for callers.
 */
#include "ui/PatternView.h"

#include <QPaintEvent>
#include <QPainter>

PatternView::PatternView(QWidget *parent) : QWidget(parent)
{
}

void PatternView::setPaternImage(const QImage &image)
{
    m_customBackgroundColor = QBrush(image);
    update();
}

const Gradient &PatternView::gradient() const
{
    // Cached in a mutable optional, so this const getter can return a reference that lasts as long
    // as the view.
    if (!m_gradient)
        m_gradient = Gradient({Color::calibratedWhite(0.0, 0.5), Color::calibratedWhite(0.0, 0.0)}, {0.0, 1.0});
    return *m_gradient;
}

QColor PatternView::backgroundColor()
{
    return QColor::fromRgbF(0.96f, 0.96f, 0.96f);
}

void PatternView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor());
}
