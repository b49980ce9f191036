#pragma once

#include "ui/FloatSlider.h"
#include "ui/SliderDragReporting.h"

// A slider that tells its controller when the user starts and stops dragging
// it (what interface files give a tracking cell).
//
// Main thread only. The controller is not owned.
class TrackingSliderCell : public FloatSlider
{
    Q_OBJECT

public:
    explicit TrackingSliderCell(QWidget *parent = nullptr);

    TrackingSliderCell_Controller *controller() const { return m_dragReporting.controller(); }
    void setController(TrackingSliderCell_Controller *controller) { m_dragReporting.setController(controller); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SliderDragReporting m_dragReporting;
};
