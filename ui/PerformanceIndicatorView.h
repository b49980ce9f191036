#pragma once

#include "ui/PerformanceIndicatorInterface.h"

#include <QColor>
#include <QWidget>

// A horizontal level meter with a held peak: the level fills from the left,
// green below the warning level, orange from it, red from the critical level;
// a thin line marks the highest level set since the last click on the meter.
// It does no timing of its own: the performance monitor sets it once a second.
//
// Main thread only.
class PerformanceIndicatorView : public QWidget, public PerformanceIndicatorInterface
{
    Q_OBJECT

public:
    explicit PerformanceIndicatorView(QWidget *parent = nullptr);

    // Stores the level, raises the peak when the level is higher, redraws.
    // Levels beyond 0 and 100 are drawn at the nearest end; one that is not a
    // number draws no level and leaves the peak alone.
    void setDoubleValue(double percent) override;
    // The level last set, as given; -1 before the first.
    double doubleValue() const override { return m_doubleValue; }
    // The highest level set since creation or the last click; -1 for none.
    double peakValue() const { return m_peakValue; }

    // The levels, in percent, at which the colour turns orange and red.
    double warningLevel() const { return m_warningLevel; }
    void setWarningLevel(double level) { m_warningLevel = level; }
    double criticalLevel() const { return m_criticalLevel; }
    void setCriticalLevel(double level) { m_criticalLevel = level; }

    // Flat fills of the level, by its colour.
    static QColor yosemtiteGreenColor();
    static QColor yosemtiteOrangeColor();
    static QColor yosemtiteRedColor();
    // The peak line, by the peak's colour.
    static QColor greenColor2();
    static QColor orangeColor2();
    static QColor redColor2();
    // The empty track.
    static QColor backgroundColor();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    // Forgets the peak, then lets the click go on to the parent.
    void mousePressEvent(QMouseEvent *event) override;

private:
    double m_doubleValue = -1;
    double m_peakValue = -1;
    double m_warningLevel = 70;
    double m_criticalLevel = 85;
};
