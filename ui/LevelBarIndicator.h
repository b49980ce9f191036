#pragma once

#include "ui/PerformanceIndicatorInterface.h"

#include <QProgressBar>

// A plain horizontal level bar standing for a performance meter: no peak,
// no colours of its own, no text.
//
// Main thread only.
class LevelBarIndicator : public QProgressBar, public PerformanceIndicatorInterface
{
    Q_OBJECT

public:
    explicit LevelBarIndicator(QWidget *parent = nullptr);

    void setDoubleValue(double percent) override;
    double doubleValue() const override { return m_percent; }

    // Steps of the bar per percent: a tenth of a percent shows.
    static constexpr int kStepsPerPercent = 10;

private:
    double m_percent = 0;
};
