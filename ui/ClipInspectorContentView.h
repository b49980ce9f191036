#pragma once

#include <QWidget>

// The content of the clip inspector's panel: a plain widget that takes the
// focus, so that key presses no control of the panes takes travel up to the
// panel (KeyboardAwarePanel) and from there to the Timeline pane.
//
// Main thread only.
class ClipInspectorContentView : public QWidget
{
    Q_OBJECT

public:
    explicit ClipInspectorContentView(QWidget *parent = nullptr);
};
