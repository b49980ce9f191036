/*
 * Tells a controller when a left-button drag of a slider starts and stops, with m_tracking holding
 * the controller that was told of the start.
 */
#include "ui/SliderDragReporting.h"

#include "ui/TrackingSliderCell_Controller.h"

#include <QMouseEvent>

#include <utility>

void SliderDragReporting::mousePressed(QAbstractSlider *slider, const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_tracking || !m_controller)
        return;
    m_tracking = m_controller;
    m_tracking->userStartedDraggingSlider(slider);
}

void SliderDragReporting::mouseReleased(QAbstractSlider *slider, const QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_tracking)
        return;
    // Cleared even when the controller is not called, so the next press can start a new drag.
    TrackingSliderCell_Controller *controller = std::exchange(m_tracking, nullptr);
    // A controller cleared or replaced during the drag is not called.
    if (controller == m_controller)
        controller->userStoppedDraggingSlider(slider);
}
