#pragma once

class MIDIAssignableButton;
class QMenu;

// What a button that can be given a MIDI note asks its owner (the playlist
// window): the menu of its right click, where the note is learnt or cleared.
//
// Main thread only.
class MIDIAssignableButton_Delegate
{
public:
    virtual ~MIDIAssignableButton_Delegate() = default;

    // The menu for the button, or nullptr for none. The menu stays the
    // delegate's.
    virtual QMenu *contextualMenuForButton(MIDIAssignableButton *button) = 0;
};
