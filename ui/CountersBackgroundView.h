#pragma once

#include "KVRIOLib/Utilities/Gradient.h"

#include <QWidget>

// The background of the playlist window's counter area: a box with rounded
// corners (radius 6), filled with a light grey gradient that darkens a little
// downwards, and outlined in light grey. The counters are its children.
//
// Main thread only.
class CountersBackgroundView : public QWidget
{
    Q_OBJECT

public:
    explicit CountersBackgroundView(QWidget *parent = nullptr);

    // The box's fill, top colour first.
    const Gradient &gradient() const { return m_gradient; }
    // The box in the view's coordinates: 0.5 in from the left and bottom edges,
    // 2 points smaller than the view in each dimension.
    QRectF boxRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Gradient m_gradient;
};
