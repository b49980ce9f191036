#include "ui/KeyboardAwareWindow.h"

#include "platform/Dispatch.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

constexpr Qt::KeyboardModifiers kShortcutModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

KeyboardAwareWindow::KeyboardAwareWindow(QWidget *parent) : QMainWindow(parent)
{
    setMouseTracking(true);
}

void KeyboardAwareWindow::closeFromProgram()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_closingFromProgram = true;
    close();
    m_closingFromProgram = false;
}

bool KeyboardAwareWindow::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Reaches the window only when the focused widget did not want the
        // key; accepting it turns the shortcut into a plain key press.
        auto *key = static_cast<QKeyEvent *>(event);
        if (!(key->modifiers() & kShortcutModifiers)) {
            key->accept();
            return true;
        }
    }
    return QMainWindow::event(event);
}

void KeyboardAwareWindow::keyPressEvent(QKeyEvent *event)
{
    if (m_delegate)
        m_delegate->keyDown(event);
    // Handled or dropped: never handed on.
    event->accept();
}

void KeyboardAwareWindow::mousePressEvent(QMouseEvent *event)
{
    if (m_delegate)
        m_delegate->mouseDown(event);
    event->accept();
}

void KeyboardAwareWindow::closeEvent(QCloseEvent *event)
{
    if (!m_closingFromProgram && m_delegate && !m_delegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    if (m_delegate)
        m_delegate->windowWillClose();
    event->accept();
}

void KeyboardAwareWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange && m_delegate) {
        if (isActiveWindow())
            m_delegate->windowDidBecomeMain();
        else
            m_delegate->windowDidResignMain();
    }
    QMainWindow::changeEvent(event);
}
