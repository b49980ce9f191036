// The editor's commands on the selected items: stacking order and size.

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectDocument.h"
#include "platform/Dispatch.h"
#include "platform/UndoManager.h"

#include <algorithm>

void KVRCGProjectDocument::bringItems(const ItemList &items, uint64_t position)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::lock_guard lock(m_itemsLock);
    const ItemList selected = selectedItems();
    const qsizetype count = m_items.size();
    // Only the given items that are in the list, in the order given.
    ItemList moved;
    for (const auto &item : items) {
        if (item && m_items.contains(item) && !moved.contains(item))
            moved.append(item);
    }
    if (count == 0 || moved.isEmpty())
        return;
    const platform::IndexSet indexes = indexesOfItems(moved);
    qsizetype target = qsizetype(std::min<uint64_t>(position, uint64_t(count)));
    for (qsizetype index : indexes) {
        if (uint64_t(index) < position)
            --target;
    }
    removeItemsAtIndexes(indexes, true);
    insertItems(moved, target, true);
    undoManager().setActionName(QStringLiteral("Reorder Items"));
    setSelectedItems(selected);
}

void KVRCGProjectDocument::bringSelectedItemsAtPosition(uint64_t position)
{
    bringItems(selectedItems(), position);
}

void KVRCGProjectDocument::bringToFrontAction()
{
    bringSelectedItemsAtPosition(uint64_t(items().size()));
}

void KVRCGProjectDocument::bringForwardAction()
{
    const platform::IndexSet selected = selectedItemsIndexes();
    if (selected.isEmpty())
        return;
    bringSelectedItemsAtPosition(uint64_t(selected.last() + 2));
}

void KVRCGProjectDocument::sendBackwardAction()
{
    const platform::IndexSet selected = selectedItemsIndexes();
    if (selected.isEmpty())
        return;
    bringSelectedItemsAtPosition(uint64_t(std::max<qsizetype>(selected.first() - 1, 0)));
}

void KVRCGProjectDocument::sendToBackAction()
{
    bringSelectedItemsAtPosition(0);
}

void KVRCGProjectDocument::revertToItemsNaturalSize()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    for (const auto &item : selectedItems())
        item->revertToNaturalSize();
}

void KVRCGProjectDocument::resizeSelectedItemsToProjectSize()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const KVRDisplayMode::Ptr mode = displayMode();
    if (!mode)
        return;
    for (const auto &item : selectedItems())
        item->setFrame(QRectF(0, 0, mode->width(), mode->height()));
}
