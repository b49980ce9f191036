/*
 * Turns the stored seconds into pixel positions at each paint and lays the played region over the
 * track, then the point images on top.
 */
#include "ui/InOutPointViewer.h"

#include <QPainter>

namespace {

const QColor kSystemGrey(128, 128, 128);

} // namespace

InOutPointViewer::InOutPointViewer(QWidget *parent) : QWidget(parent)
{
}

void InOutPointViewer::setInPointValue(double seconds)
{
    m_inPointValue = seconds;
    update();
}

void InOutPointViewer::setOutPointValue(double seconds)
{
    m_outPointValue = seconds;
    update();
}

void InOutPointViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const double w = width();
    const int h = height();

    QColor track = kSystemGrey;
    track.setAlphaF(0.4);
    painter.fillRect(QRectF(0, 0, w, h), track);

    const bool hasIn = m_inPointValue > 0 && m_durationValue > 0;
    const bool hasOut = m_outPointValue > 0 && m_durationValue > 0;
    // With a duration of 10 and a width of 200, an in point of 2 lands at 40 and its image starts
    // at 39; an out point of 0 counts as unset and puts the end at 200.
    const double xIn = hasIn ? m_inPointValue / m_durationValue * w : 0.0;
    const double xOut = hasOut ? m_outPointValue / m_durationValue * w : w;

    QColor played = kSystemGrey;
    played.setAlphaF(0.8);
    // Painted over the track, so the two opacities combine: 1 - 0.6 * 0.2 gives 0.88 here.
    painter.fillRect(QRectF(xIn, 0, xOut - xIn, h), played);

    // Each image's left edge one pixel before its point, on the bottom edge.
    if (hasIn && !m_inPointImage.isNull())
        painter.drawImage(QPointF(xIn - 1, h - m_inPointImage.height()), m_inPointImage);
    if (hasOut && !m_outPointImage.isNull())
        painter.drawImage(QPointF(xOut - 1, h - m_outPointImage.height()), m_outPointImage);
}
