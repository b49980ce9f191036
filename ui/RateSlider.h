#pragma once

#include "ui/FloatSlider.h"
#include "ui/SliderDragReporting.h"

// The speed slider of the playlist window. Its stored value is ln(rate ×
// 10000); floatValue() answers the rate, e^value ÷ 10000, in single
// precision. The owner sets it with the logarithm (the rate 1.0 sits near
// 9.21).
//
// It carries what its custom cell holds: the controller told of the user's
// drags, and the normal-speed mark, a light-grey vertical line at the stored
// value 9.21 drawn before the bar when drawSpecialMark is set.
//
// Main thread only. The controller is not owned.
class RateSlider : public FloatSlider
{
    Q_OBJECT

public:
    // The stored value of the normal-speed mark (not ln 10000 = 9.2103).
    static constexpr float kNormalSpeedMark = 9.21f;

    explicit RateSlider(QWidget *parent = nullptr);

    float floatValue() const override;

    TrackingSliderCell_Controller *controller() const { return m_dragReporting.controller(); }
    void setController(TrackingSliderCell_Controller *controller) { m_dragReporting.setController(controller); }

    bool drawSpecialMark() const { return m_drawSpecialMark; }
    void setDrawSpecialMark(bool drawSpecialMark);

    // The bar (the style's groove) and the mark's x on it:
    // (9.21 − min) ÷ (max − min) × bar width + bar x − 2, in single precision.
    QRectF barRect() const;
    float specialMarkX() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    SliderDragReporting m_dragReporting;
    bool m_drawSpecialMark = false;
};
