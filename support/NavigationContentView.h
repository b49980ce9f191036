#pragma once

#include <QWidget>

// The wizard's page area: filled with grey 250/255 at opacity 0.8 and
// outlined in black, one pixel wide.
//
// Thread contract: main thread.
class NavigationContentView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;

    static QColor fillColor();

protected:
    void paintEvent(QPaintEvent *event) override;
};
