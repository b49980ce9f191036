#include "ui/PerformanceIndicatorView.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// The colour of a level: red from the critical level, orange from the warning
// level, green below.
QColor colorForLevel(double percent, double warningLevel, double criticalLevel, const QColor &green,
                     const QColor &orange, const QColor &red)
{
    if (percent >= criticalLevel)
        return red;
    if (percent >= warningLevel)
        return orange;
    return green;
}

} // namespace

PerformanceIndicatorView::PerformanceIndicatorView(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PerformanceIndicatorView::setDoubleValue(double percent)
{
    if (percent > m_peakValue)
        m_peakValue = percent;
    m_doubleValue = percent;
    update();
}

QColor PerformanceIndicatorView::yosemtiteGreenColor()
{
    return QColor::fromRgbF(71 / 255.0f, 210 / 255.0f, 114 / 255.0f);
}

QColor PerformanceIndicatorView::yosemtiteOrangeColor()
{
    return QColor::fromRgbF(1.0f, 163 / 255.0f, 77 / 255.0f);
}

QColor PerformanceIndicatorView::yosemtiteRedColor()
{
    return QColor::fromRgbF(1.0f, 80 / 255.0f, 69 / 255.0f);
}

QColor PerformanceIndicatorView::greenColor2()
{
    return QColor::fromRgbF(0.282f, 0.716f, 0.332f);
}

QColor PerformanceIndicatorView::orangeColor2()
{
    return QColor::fromRgbF(1.0f, 0.417f, 0.0f);
}

QColor PerformanceIndicatorView::redColor2()
{
    return QColor::fromRgbF(1.0f, 0.076f, 0.076f);
}

QColor PerformanceIndicatorView::backgroundColor()
{
    return QColor::fromRgbF(0.9f, 0.9f, 0.9f);
}

QSize PerformanceIndicatorView::sizeHint() const
{
    return {120, 14};
}

QSize PerformanceIndicatorView::minimumSizeHint() const
{
    return {20, 8};
}

void PerformanceIndicatorView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Crisp edges: the level and the peak line end on whole pixels.
    painter.setRenderHint(QPainter::Antialiasing, false);

    const double width = this->width();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(frame, backgroundColor());

    // A level that is not a number shows as none; one beyond either end is
    // drawn at that end (the painter must never see an infinite rectangle).
    const double level = std::isnan(m_doubleValue) ? 0.0 : m_doubleValue;
    const double levelWidth = level / 100.0 * width;

    double peakX = m_peakValue / 100.0 * width;
    if (m_peakValue > 2 && peakX >= levelWidth + 2) {
        peakX = std::min(peakX, width - 2);
        painter.setPen(QPen(colorForLevel(m_peakValue, m_warningLevel, m_criticalLevel, greenColor2(),
                                          orangeColor2(), redColor2()),
                            1));
        painter.drawLine(QPointF(peakX, frame.bottom()), QPointF(peakX, frame.top()));
    }

    if (level > 0) {
        const QRectF filled(frame.topLeft(), QSizeF(std::min(levelWidth, width), frame.height()));
        painter.fillRect(filled, colorForLevel(level, m_warningLevel, m_criticalLevel, yosemtiteGreenColor(),
                                               yosemtiteOrangeColor(), yosemtiteRedColor()));
    }
}

void PerformanceIndicatorView::mousePressEvent(QMouseEvent *event)
{
    m_peakValue = -1;
    // The base ignores the press, so the parent still receives it.
    QWidget::mousePressEvent(event);
    update();
}
