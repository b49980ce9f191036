#pragma once

// One meter of the performance monitor: the share of a budget in use, in
// percent (100 is the whole budget). The log window holds five of them; the
// monitor sets them once a second.
//
// Main thread only, like every view.
class PerformanceIndicatorInterface
{
public:
    virtual ~PerformanceIndicatorInterface() = default;

    // Sets the level and redraws. Levels below 0 or above 100 are drawn at the
    // nearest end; a level that is not a number is drawn as 0.
    virtual void setDoubleValue(double percent) = 0;
    // The level last set, as given; before the first, a level of 0 or below
    // (nothing drawn).
    virtual double doubleValue() const = 0;
};
