#include "ui/CountersBackgroundView.h"

#include <QPainter>
#include <QPainterPath>

CountersBackgroundView::CountersBackgroundView(QWidget *parent)
    : QWidget(parent),
      m_gradient({Color::calibratedRGB(241 / 255.0, 242 / 255.0, 244 / 255.0),
                  Color::calibratedRGB(236 / 255.0, 237 / 255.0, 240 / 255.0)},
                 {0.0, 1.0})
{
}

QRectF CountersBackgroundView::boxRect() const
{
    // Laid out from the bottom-left corner, so the spare point and a half is
    // at the top and right.
    const double width = this->width();
    const double height = this->height();
    return {0.5, 1.5, width - 2, height - 2};
}

void CountersBackgroundView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath box;
    box.addRoundedRect(boxRect(), 6, 6);
    // 90 degrees runs downwards: the first colour at the top.
    m_gradient.myDrawInBezierPath(painter, box, 90);
    painter.setPen(QPen(Color::lightGrayColor().toQColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(box);
}
