/*
 * Converts between decibels and slider position with one factor from unity up and another below,
 * so reading undoes writing apart from rounding and clamping.
 */
#include "ui/KVRVolumeSlider.h"

#include <algorithm>
#include <cmath>

KVRVolumeSlider::KVRVolumeSlider(QWidget *parent) : FloatSlider(parent)
{
    setRange(0.0, kMaximumPosition);
}

KVRVolumeSlider::KVRVolumeSlider(Qt::Orientation orientation, QWidget *parent) : FloatSlider(orientation, parent)
{
    setRange(0.0, kMaximumPosition);
}

double KVRVolumeSlider::doubleValue() const
{
    const float p = float(position());
    const float scale = p >= 1.0f ? 4.0f : 2.0f;
    // log10(0) is -infinity, which the floor takes to -99.
    const float decibels = 20.0f * std::log10(p) * scale;
    return std::max(decibels, float(kMinimumDecibels));
}

void KVRVolumeSlider::setDoubleValue(double decibels)
{
    // +12 dB gives 10^0.15, about 1.41; -12 dB gives 10^-0.3, about 0.50.
    double p = 0.0;
    if (decibels >= 0.0)
        p = std::pow(10.0, decibels * 0.25 / 20.0);
    else if (decibels > kMinimumDecibels)
        p = std::pow(10.0, decibels * 0.5 / 20.0);
    FloatSlider::setDoubleValue(p);
}
