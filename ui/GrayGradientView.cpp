#include "ui/GrayGradientView.h"

#include "KVRIOLib/Utilities/Gradient.h"

#include <QPainter>
#include <QPainterPath>

GrayGradientView::GrayGradientView(QWidget *parent) : QWidget(parent)
{
}

void GrayGradientView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRectF bounds(rect());
    QPainterPath path;
    path.addRect(bounds);
    // -90 degrees in y-down coordinates: from the bottom edge up.
    Gradient({Color::deviceWhite(0.9), Color::deviceWhite(0.95)}, {0.0, 1.0}).myDrawInBezierPath(painter, path, -90.0);

    // Centred on the bottom edge itself, so the inner half of the line shows
    // (a full pixel on a 2x screen, a half-dark row on a 1x one).
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Color::deviceWhite(0.2).toQColor(), 1.0, Qt::SolidLine, Qt::FlatCap));
    painter.drawLine(QPointF(bounds.left(), bounds.bottom()), QPointF(bounds.right(), bounds.bottom()));
}
