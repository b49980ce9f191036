/*
 * Holds a pane's root widget and its key state, with default behaviour that panes override.
 */
#include "ui/ClipInspectorViewController.h"

#include "ui/ClipInspectorWindowController.h"

#include <QKeyEvent>

ClipInspectorViewController::ClipInspectorViewController(QWidget *view, const QSize &emptySize)
{
    if (!view) {
        view = new QWidget;
        view->resize(emptySize);
    }
    setView(view);
}

ClipInspectorViewController::~ClipInspectorViewController()
{
    // The view may sit in the panel by now; the QPointer knows whether the
    // panel already deleted it.
    delete m_view.data();
}

void ClipInspectorViewController::setView(QWidget *view)
{
    // Without this check, setting the same widget again would delete it and leave the pane with
    // none.
    if (m_view == view)
        return;
    delete m_view.data();
    m_view = view;
}

void ClipInspectorViewController::didBecomeKeyView()
{
    // Set before the refresh, so that an updateContents() override asking isKeyView() already gets
    // true.
    _isKeyView = true;
    updateContents();
}

void ClipInspectorViewController::didResignKeyView()
{
    _isKeyView = false;
}

platform::UndoManager *ClipInspectorViewController::undoManager() const
{
    return m_delegate ? m_delegate->undoManager() : nullptr;
}

void ClipInspectorViewController::keyDown(QKeyEvent *event)
{
    event->ignore();
}
