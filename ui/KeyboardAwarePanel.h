#pragma once

#include <QPointer>
#include <QWidget>

class ClipInspectorViewController;
class QKeyEvent;

// The clip inspector's window: a tool panel. Every key press that reaches it
// (no widget of the panel took the key) goes to the Timeline pane's keyDown,
// whichever pane is on show; without a Timeline pane the key is dropped.
// What the pane passes on (it ignores the event) goes up to the application
// once: a top-level window has no parent to hand it to, so no key can come
// back to the panel and loop between it and the pane.
//
// Main thread only. The Timeline pane is not owned; the window controller
// that owns both sets and clears it.
class KeyboardAwarePanel : public QWidget
{
    Q_OBJECT

public:
    explicit KeyboardAwarePanel(QWidget *parent = nullptr);

    ClipInspectorViewController *inOutPointInspector() const { return m_inOutPointInspector; }
    void setInOutPointInspector(ClipInspectorViewController *pane) { m_inOutPointInspector = pane; }

signals:
    // The panel stopped being the active window.
    void didResignKey();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    ClipInspectorViewController *m_inOutPointInspector = nullptr;
};
