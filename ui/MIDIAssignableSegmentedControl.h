#pragma once

#include "ui/ContextMenuSource.h"
#include "ui/SegmentedControl.h"

class MIDIAssignableSegmentedControl_Delegate;

// A segmented control whose right click shows the menu its delegate answers
// for the segment under the pointer (SegmentedControl::segmentAtPosition: a
// position exactly on a boundary belongs to the segment on its left). Past
// the last segment, without a delegate, or when the delegate answers none,
// there is no menu.
//
// Main thread only.
class MIDIAssignableSegmentedControl : public SegmentedControl, public ContextMenuSource
{
    Q_OBJECT

public:
    explicit MIDIAssignableSegmentedControl(QWidget *parent = nullptr);

    // Not owned; nullptr until set. The owner clears it before it goes.
    MIDIAssignableSegmentedControl_Delegate *delegate() const { return m_delegate; }
    void setDelegate(MIDIAssignableSegmentedControl_Delegate *delegate) { m_delegate = delegate; }

    QMenu *menuForEvent(const QContextMenuEvent &event) override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MIDIAssignableSegmentedControl_Delegate *m_delegate = nullptr;
};
