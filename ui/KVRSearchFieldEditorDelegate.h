#pragma once

// Where the playlist search field sends its find commands: the playlist
// window, which runs the search.
//
// Main thread only.
class KVRSearchFieldEditorDelegate
{
public:
    virtual ~KVRSearchFieldEditorDelegate() = default;

    // One of KVRSearchFieldEditor::FindPanelAction: 1 Find, 2 Find Next,
    // 3 Find Previous.
    virtual void performFindPanelAction(int tag) = 0;
};
