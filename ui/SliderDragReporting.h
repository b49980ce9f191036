#pragma once

class QAbstractSlider;
class QMouseEvent;
class TrackingSliderCell_Controller;

// The drag reporting every slider kind shares: after the slider's own press
// handling, mousePressed() tells the controller the drag started; after its
// own release handling, mouseReleased() tells it the drag stopped. Only the
// left button tracks; each start is followed by exactly one stop; nothing is
// reported while no controller is set.
//
// A slider owns one and calls it from its mouse handlers. The controller is
// not owned and must outlive the slider or be cleared first. Main thread only.
class SliderDragReporting
{
public:
    TrackingSliderCell_Controller *controller() const { return m_controller; }
    void setController(TrackingSliderCell_Controller *controller) { m_controller = controller; }

    void mousePressed(QAbstractSlider *slider, const QMouseEvent *event);
    void mouseReleased(QAbstractSlider *slider, const QMouseEvent *event);

private:
    TrackingSliderCell_Controller *m_controller = nullptr;
    // The controller told of the start, to be told of the stop.
    TrackingSliderCell_Controller *m_tracking = nullptr;
};
