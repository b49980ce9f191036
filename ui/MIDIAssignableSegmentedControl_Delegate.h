#pragma once

#include <cstdint>

class QMenu;

// What a segmented control whose segments can be given MIDI notes asks its
// owner (the playlist window, for its transport control): the menu of a
// right click on a segment, where the note is learnt or cleared.
//
// Main thread only.
class MIDIAssignableSegmentedControl_Delegate
{
public:
    virtual ~MIDIAssignableSegmentedControl_Delegate() = default;

    // The menu for the segment (counted from 0 at the left), or nullptr for
    // none. The menu stays the delegate's.
    virtual QMenu *contextualMenuForSegmentAtIndex(int32_t segment) = 0;
};
