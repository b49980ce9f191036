#pragma once

#include "ui/FloatSlider.h"

// A slider whose value is read and written in decibels over its underlying
// position p (FloatSlider's value): above unity the scale is stretched four
// times, below it twice, so that the usual range of levels takes most of the
// track.
//
//   doubleValue:    20 log10(p) x 4 for p >= 1, x 2 below; never below -99
//   setDoubleValue: p = 10^(v x 0.25 / 20) for v >= 0, 10^(v x 0.5 / 20)
//                   above -99, 0 otherwise (then clamped to the range)
//
// The decibels are computed in single precision. The position runs from 0
// to kMaximumPosition (a gain of 2, about +24 dB on this scale) unless
// setRange gives another range: FloatSlider's own 0 to 1 would stop the
// slider at 0 dB.
//
// Main thread only.
class KVRVolumeSlider : public FloatSlider
{
    Q_OBJECT

public:
    explicit KVRVolumeSlider(QWidget *parent = nullptr);
    explicit KVRVolumeSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Decibels.
    double doubleValue() const;
    void setDoubleValue(double decibels);

    // The underlying position (clamped to the range when set).
    double position() const { return FloatSlider::doubleValue(); }
    void setPosition(double position) { FloatSlider::setDoubleValue(position); }

    static constexpr double kMinimumDecibels = -99.0;
    static constexpr double kMaximumPosition = 2.0;
};
