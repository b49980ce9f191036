#pragma once

#include "platform/IndexSet.h"

#include <QList>

#include <functional>
#include <memory>

class KVRCGItem;

// The selection model over a project's items: the items arranged front
// first (the last item of the project's list first), an empty selection
// allowed, and the selection kept as objects so it survives a rearrange.
// Positions are in arranged order.
//
// Threads: main thread only (the project edits its list there).
class KVRCGItemSelection
{
public:
    using ItemPtr = std::shared_ptr<KVRCGItem>;

    // content: the project's list in z order (back first). The arranged
    // order is its reverse; selected objects no longer listed are dropped.
    void rearrange(const QList<ItemPtr> &content);

    const QList<ItemPtr> &arrangedObjects() const { return m_arranged; }

    platform::IndexSet selectionIndexes() const;
    // Positions at or beyond the count are ignored.
    void setSelectionIndexes(const platform::IndexSet &indexes);

    // In arranged order.
    QList<ItemPtr> selectedObjects() const;
    // Objects not arranged are ignored.
    void setSelectedObjects(const QList<ItemPtr> &objects);
    void addSelectedObject(const ItemPtr &object);
    void removeSelectedObject(const ItemPtr &object);

    // The position before the first selected one (or after the last one),
    // alone; nothing when there is none.
    void selectPrevious();
    void selectNext();
    bool canSelectPrevious() const;
    bool canSelectNext() const;

private:
    qsizetype arrangedIndexOf(const ItemPtr &object) const;

    QList<ItemPtr> m_arranged;
    QList<ItemPtr> m_selected;
};
