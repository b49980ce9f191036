#include "support/NavigationContentView.h"

#include <QPainter>

QColor NavigationContentView::fillColor()
{
    const float grey = 250.0f / 255.0f;
    return QColor::fromRgbF(grey, grey, grey, 0.8f);
}

void NavigationContentView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    painter.fillRect(bounds, fillColor());
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel so the whole outline falls inside the widget.
    painter.drawRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5));
}
