#pragma once

#include <QMainWindow>

class QWidget;

class QCloseEvent;
class QKeyEvent;
class QMouseEvent;

// What a KeyboardAwareWindow tells its delegate (the playlist window's
// controller): the key presses that reach the window, and the window's own
// events. All but keyDown have empty defaults.
//
// Main thread only.
class KeyboardAwareWindow_Delegate
{
public:
    virtual ~KeyboardAwareWindow_Delegate() = default;

    // A key press of the window, offered before the widget with the focus
    // gets it: true when the delegate consumed it. A key the delegate leaves
    // goes on to that widget; one aimed at the window itself ends here
    // either way.
    virtual bool keyDown(QKeyEvent *event) = 0;
    // Whether the widget keeps the key for itself (it is then not offered):
    // by default none does.
    virtual bool widgetKeepsKey(const QWidget *widget, const QKeyEvent *event) const
    {
        Q_UNUSED(widget);
        Q_UNUSED(event);
        return false;
    }

    // The window became, or stopped being, the active window.
    virtual void windowDidBecomeMain() {}
    virtual void windowDidResignMain() {}
    // The operator asks to close the window (its close button, the window
    // manager): false keeps it open. Closes asked by the program
    // (closeFromProgram) are not asked.
    virtual bool windowShouldClose() { return true; }
    // The window is closing: called once per close, before it hides.
    virtual void windowWillClose() {}
    // A press on the window's own background (no child widget took it).
    virtual void mouseDown(QMouseEvent *event) { Q_UNUSED(event); }
};

// The playlist window's window: every key press that reaches it goes to its
// delegate's keyDown and ends there; it never takes the platform's default
// road. With no delegate the key is dropped.
//
// Key presses aimed at a widget of the window (the one with the focus) are
// offered to the delegate first, except while a text field has the focus
// and for the keys the delegate says the widget keeps (widgetKeepsKey); a
// key the delegate does not consume goes on to the widget as usual. Keys of
// the window's own dialogs are not offered.
//
// Plain keys (no Ctrl, Alt or Meta held: Ctrl stands for the Mac's Command)
// are claimed before shortcut matching, so that no shortcut of the
// application takes a key the window's keyboard map may want; a widget of the
// window that wants the key itself (a text field) still gets it first.
// Combinations with those modifiers stay free for the menus' shortcuts.
//
// Main thread only. The delegate is not owned and is cleared by its owner
// before it goes.
class KeyboardAwareWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit KeyboardAwareWindow(QWidget *parent = nullptr);

    KeyboardAwareWindow_Delegate *delegate() const { return m_delegate; }
    void setDelegate(KeyboardAwareWindow_Delegate *delegate) { m_delegate = delegate; }

    // Closes the window without asking the delegate whether it may.
    void closeFromProgram();

    // Offers the key presses of the window's widgets (see above).
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    KeyboardAwareWindow_Delegate *m_delegate = nullptr;
    bool m_closingFromProgram = false;
};
