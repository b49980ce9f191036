#pragma once

#include "platform/IndexSet.h"

class KVRTableViewWithMenu;
class QMenu;

// What a table with per-row context menus asks its owner (the playlist
// window): the menu for a set of rows.
//
// Main thread only.
class ContextMenuDelegate
{
public:
    virtual ~ContextMenuDelegate() = default;

    // The menu for the rows of the table (never empty), or nullptr for no
    // menu. The menu stays the delegate's: keep it alive at least until the
    // next call (a child of the window, or one menu rebuilt each time).
    virtual QMenu *tableView(KVRTableViewWithMenu *table, const platform::IndexSet &rows) = 0;
};
