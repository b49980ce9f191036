#pragma once

#include <QWidget>

// A plain view that takes the keyboard focus, by click and by Tab, so that a
// window can receive keys on a view that draws nothing of its own.
//
// Main thread only.
class NSKeyView : public QWidget
{
    Q_OBJECT

public:
    explicit NSKeyView(QWidget *parent = nullptr);
};
