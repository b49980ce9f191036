/*
 * Forwards key presses to the inspector pane and announces when the panel loses activation.
 */
#include "ui/KeyboardAwarePanel.h"

#include "platform/Dispatch.h"
#include "ui/ClipInspectorViewController.h"

#include <QEvent>
#include <QKeyEvent>

KeyboardAwarePanel::KeyboardAwarePanel(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    // Taking the focus itself is how the panel ends editing in a field.
    setFocusPolicy(Qt::ClickFocus);
}

void KeyboardAwarePanel::keyPressEvent(QKeyEvent *event)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_inOutPointInspector)
        m_inOutPointInspector->keyDown(event);
    else
        event->ignore();
}

void KeyboardAwarePanel::changeEvent(QEvent *event)
{
    // ActivationChange also arrives when the panel becomes active, so the state is checked and
    // only the loss is signalled.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow())
        emit didResignKey();
    QWidget::changeEvent(event);
}
