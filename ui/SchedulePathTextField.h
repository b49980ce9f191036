#pragma once

#include <QLineEdit>

// The path of the schedule file in the schedule window: read-only text whose
// double click shows the file in the file manager (FileManagerReveal). A
// single click does nothing, and the first click into an inactive window
// already counts, so a double click there reveals at once.
//
// Threads: main thread only.
class SchedulePathTextField : public QLineEdit
{
    Q_OBJECT

public:
    explicit SchedulePathTextField(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
