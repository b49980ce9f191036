#pragma once

#include <QWidget>

// A view filled with the fixed near-black of the dark interface (calibrated
// grey 32/255), whatever the interface style. Main thread only.
class BlackView : public QWidget
{
    Q_OBJECT

public:
    explicit BlackView(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
