#include "ui/MIDIAssignableSegmentedControl.h"

#include "ui/MIDIAssignableSegmentedControl_Delegate.h"

#include <QContextMenuEvent>

MIDIAssignableSegmentedControl::MIDIAssignableSegmentedControl(QWidget *parent) : SegmentedControl(parent)
{
}

QMenu *MIDIAssignableSegmentedControl::menuForEvent(const QContextMenuEvent &event)
{
    if (!m_delegate)
        return nullptr;
    // From the global position: the event may come from another view that
    // forwards its right click here.
    const int segment = segmentAtPosition(mapFromGlobal(event.globalPos()).x());
    return segment < 0 ? nullptr : m_delegate->contextualMenuForSegmentAtIndex(segment);
}

void MIDIAssignableSegmentedControl::contextMenuEvent(QContextMenuEvent *event)
{
    popUpContextMenu(event);
}
