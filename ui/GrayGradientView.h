#pragma once

#include <QWidget>

// A light grey header: a gradient from device white 0.9 at the bottom to 0.95
// at the top, and a 1-point line of device white 0.2 along the bottom edge.
//
// Only the current look is drawn: the look of older systems could never show
// here. Main thread only.
class GrayGradientView : public QWidget
{
    Q_OBJECT

public:
    explicit GrayGradientView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
