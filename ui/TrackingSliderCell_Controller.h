#pragma once

class QAbstractSlider;

// What a slider reports to its controller about the user's drags: the start
// when the mouse goes down on it, the end when it comes up. The slider is
// passed as the one that tracked. Called on the main thread.
class TrackingSliderCell_Controller
{
public:
    virtual ~TrackingSliderCell_Controller() = default;

    virtual void userStartedDraggingSlider(QAbstractSlider *slider) = 0;
    virtual void userStoppedDraggingSlider(QAbstractSlider *slider) = 0;
};
