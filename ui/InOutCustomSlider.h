#pragma once

#include "ui/FloatSlider.h"
#include "ui/SliderDragReporting.h"

class TrackingSliderCell_Controller;

// The Timeline pane's position slider: a value from 0 to 1 (the preview's
// position as a fraction of its duration), the standard slider look, and
// the drag reporting of the dark interface's sliders: the controller hears
// when the user starts and stops dragging. It takes the focus on a click.
//
// Main thread only. The controller is not owned.
class InOutCustomSlider : public FloatSlider
{
    Q_OBJECT

public:
    explicit InOutCustomSlider(QWidget *parent = nullptr);

    TrackingSliderCell_Controller *controller() const { return m_dragReporting.controller(); }
    void setController(TrackingSliderCell_Controller *controller) { m_dragReporting.setController(controller); }

    // (value - minimum) / (maximum - minimum), single precision; 0 for an
    // empty range.
    float knobRatio() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SliderDragReporting m_dragReporting;
};
