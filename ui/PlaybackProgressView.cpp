/*
 * Draws playback progress as a flat fill and turns pointer events into calls on a delegate. The
 * owner pushes in value, duration and colour, and painting reads them together with the last
 * pointer position. Mouse events go two ways: hovering stores the position and reports times,
 * while a left press or drag goes through one function that turns x into a fraction. One flag
 * follows a double click from its second press to its release, and turns that release into a
 * request for the scrub view.
 */
#include "ui/PlaybackProgressView.h"

#include "ui/PlaybackProgressView_Protocol.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

PlaybackProgressView::PlaybackProgressView(QWidget *parent)
    : QWidget(parent),
      m_color(Color::calibratedRGB(0, 0, 1)),
      m_dimmedColor(m_color.colorWithAlphaComponent(0.3)),
      m_backgroundColor(Color::calibratedRGB(0.9, 0.9, 0.9))
{
    // Qt no longer clears the widget before painting, so paintEvent has to cover the whole area
    // itself; background and fill do that between them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, Qt sends moves just while a button is held, and hovering would report no
    // time.
    setMouseTracking(true);
}

void PlaybackProgressView::setDoubleValue(double value)
{
    // A value of 1.2 is stored as 1; if the value was 1 before, no redraw is asked.
    m_myValue = std::min(value, 1.0);
    if (m_myValue != m_myPreviousValue) {
        update();
        m_myPreviousValue = m_myValue;
    }
}

void PlaybackProgressView::setColor(const Color &color)
{
    m_color = color;
    m_dimmedColor = color.colorWithAlphaComponent(0.3);
    update();
}

double PlaybackProgressView::convertPointToTimeInSeconds(const QPointF &point) const
{
    if (width() <= 0)
        return 0;
    // The result is not clamped: with 120 s over 400 pixels, x = 100 gives 30 s and x = -4 gives
    // -1.2 s.
    return m_durationInSeconds / width() * point.x();
}

void PlaybackProgressView::updateScrubTimeInformations()
{
    if (!m_delegate)
        return;
    const double position = convertPointToTimeInSeconds(m_mousePosition);
    m_delegate->updateScrubTimeInformationsWithPosition(position, m_durationInSeconds - position);
}

void PlaybackProgressView::drawBackground(QPainter &painter, const QRectF &rect) const
{
    painter.fillRect(rect, m_backgroundColor.toQColor());
}

void PlaybackProgressView::drawFilled(QPainter &painter, const QRectF &rect) const
{
    painter.fillRect(rect, (isActiveWindow() ? m_color : m_dimmedColor).toQColor());
}

void PlaybackProgressView::paintEvent(QPaintEvent *)
{
    // The whole bar is drawn from its bounds: the fill depends on the width
    // of the bar, not on the part that needs repainting.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRectF r = rect();
    // Rounded down to whole pixels, so that fill and background meet without a seam: 0.5 of 201
    // pixels fills 100 and leaves 101.
    const double filled = std::floor(m_myValue * r.width());
    if (filled > 0) {
        drawBackground(painter, QRectF(r.x() + filled, r.y(), r.width() - filled, r.height()));
        drawFilled(painter, QRectF(r.x(), r.y(), filled, r.height()));
    } else {
        drawBackground(painter, r);
    }
    if (m_accurateMode) {
        painter.setPen(QPen(Color::calibratedRGB(1, 0.5, 0).toQColor(), 1));
        // After leaveEvent the stored x is 0, which puts the line at -1, outside the widget, and
        // so hides it.
        const double x = m_mousePosition.x() - 1;
        painter.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    if (m_bordered) {
        painter.setPen(QPen(Color::calibratedWhite(2.0 / 3.0).toQColor(), 1));
        painter.setBrush(Qt::NoBrush);
        // One less each way, because a pen of width 1 would otherwise put the right and bottom
        // edges outside the widget.
        painter.drawRect(QRectF(r.x(), r.y(), r.width() - 1, r.height() - 1));
    }
}

void PlaybackProgressView::enterEvent(QEnterEvent *event)
{
    if (!m_delegate)
        return;
    if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier)
        update();
    m_mousePosition = event->position();
    updateScrubTimeInformations();
}

void PlaybackProgressView::leaveEvent(QEvent *)
{
    // With x at 0 the delegate is told position 0 and the full duration as remaining.
    m_mousePosition.setX(0);
    update();
    updateScrubTimeInformations();
}

void PlaybackProgressView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        sendMoviePositionToDelegateWithEvent(event);
        return;
    }
    m_mousePosition = event->position();
    updateScrubTimeInformations();
}

void PlaybackProgressView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_secondClick = false;
    if (m_delegate)
        m_delegate->mouseDownInProgressView(this);
    sendMoviePositionToDelegateWithEvent(event);
}

void PlaybackProgressView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like the first.
    mousePressEvent(event);
    // Must come after mousePressEvent, which clears the flag.
    m_secondClick = event->button() == Qt::LeftButton;
}

void PlaybackProgressView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_secondClick) {
        m_secondClick = false;
        if (m_delegate)
            m_delegate->showScrubView(this);
        return;
    }
    sendMoviePositionToDelegateWithEvent(event);
    if (m_delegate)
        m_delegate->mouseUpInProgressView(this);
}

void PlaybackProgressView::sendMoviePositionToDelegateWithEvent(const QMouseEvent *event)
{
    // A drag past either end would seek before the start or past the end of
    // the item, and a bar of no width has no position: clamp, or send nothing.
    if (!m_delegate || width() <= 0)
        return;
    // In a bar 200 wide, x = 250 gives 1.25 and is sent as 1.
    const float fraction = std::clamp(static_cast<float>(event->position().x() / width()), 0.0f, 1.0f);
    if (event->modifiers() & Qt::ControlModifier) {
        m_delegate->setMoviePosition(fraction, this);
    } else if (m_accurateMode) {
        m_delegate->setMoviePosition(fraction, this);
        m_mousePosition = event->position();
        updateScrubTimeInformations();
    }
}
