#pragma once

#include <QSlider>

// A slider over a range of real numbers, as the dark interface's sliders
// hold them: a double value clamped to [minValue, maxValue], shown on the
// integer track of QSlider at a fine resolution.
//
// The property "floatValue" is what animations drive (AnimatedSliderAppDelegate):
// written, it sets the value; read, it answers floatValue(), which a slider
// kind may give another meaning (RateSlider answers the rate).
//
// QSlider's own integer range is the track (0 to kResolution): set the range
// through setRange(double, double) only.
//
// Main thread only.
class FloatSlider : public QSlider
{
    Q_OBJECT
    Q_PROPERTY(float floatValue READ floatValue WRITE setFloatValue)

public:
    explicit FloatSlider(QWidget *parent = nullptr);
    explicit FloatSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    // Sets both ends (a maximum below the minimum is raised to it); the value
    // is clamped to the new range.
    void setRange(double minValue, double maxValue);

    double doubleValue() const { return m_doubleValue; }
    // Clamped to the range.
    void setDoubleValue(double value);

    virtual float floatValue() const { return float(m_doubleValue); }
    void setFloatValue(float value) { setDoubleValue(value); }

    // Track positions between the two ends.
    static constexpr int kResolution = 10000;

signals:
    // The value changed, by the user or by a call.
    void doubleValueChanged(double value);

private:
    void showValue();
    void takeSliderPosition(int position);

    double m_minValue = 0.0;
    double m_maxValue = 1.0;
    double m_doubleValue = 0.0;
    bool m_showing = false; // set while the track is moved to show the value
};
