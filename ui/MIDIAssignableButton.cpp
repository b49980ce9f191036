/*
 * A right click goes from contextMenuEvent to the inherited popUpContextMenu; menuForEvent asks
 * the delegate afresh at each call, so a replaced delegate counts from the next call on.
 */
#include "ui/MIDIAssignableButton.h"

#include "ui/MIDIAssignableButton_Delegate.h"

#include <QContextMenuEvent>
#include <QMenu>

MIDIAssignableButton::MIDIAssignableButton(QWidget *parent) : QPushButton(parent)
{
}

MIDIAssignableButton::MIDIAssignableButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
}

QMenu *MIDIAssignableButton::menuForEvent(const QContextMenuEvent &)
{
    return m_delegate ? m_delegate->contextualMenuForButton(this) : nullptr;
}

void MIDIAssignableButton::contextMenuEvent(QContextMenuEvent *event)
{
    popUpContextMenu(event);
}
