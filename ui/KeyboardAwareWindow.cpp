#include "ui/KeyboardAwareWindow.h"

#include "platform/Dispatch.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QKeyEvent>
#include <QMouseEvent>

namespace {

constexpr Qt::KeyboardModifiers kShortcutModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

} // namespace

KeyboardAwareWindow::KeyboardAwareWindow(QWidget *parent) : QMainWindow(parent)
{
    setMouseTracking(true);
    // Key presses go to the focused widget directly: the application's
    // filter is where the window sees them first. Removed when the window
    // goes.
    if (QCoreApplication *application = QCoreApplication::instance())
        application->installEventFilter(this);
}

bool KeyboardAwareWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_delegate || watched == this || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto *widget = static_cast<QWidget *>(watched);
    // Once, when the event reaches this window's focused widget (a key the
    // widget ignores travels on to its parents); a dialog of the window is a
    // window of its own.
    if (widget->window() != this || widget != focusWidget())
        return false;
    // Text is typed, not played.
    if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QTextEdit *>(widget)
        || qobject_cast<QPlainTextEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget))
        return false;
    if (auto *combo = qobject_cast<QComboBox *>(widget); combo && combo->isEditable())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    if (m_delegate->widgetKeepsKey(widget, key) || !m_delegate->keyDown(key))
        return false;
    key->accept();
    return true;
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
