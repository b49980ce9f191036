/*
 * Tracks which items of an ordered list are selected, holding both lists as shared pointers. The
 * stored selection keeps the order in which objects were put into it, and positions are looked up
 * afresh on every query, so a reordered list needs no index correction. Content has to arrive
 * through rearrange() before anything can be selected, because objects and positions outside the
 * arranged list are rejected.
 */
#include "KVRIOLib/graphics/KVRCGItemSelection.h"

#include <algorithm>

void KVRCGItemSelection::rearrange(const QList<ItemPtr> &content)
{
    // Must come first, as the filter below looks objects up in the new order. Content A, B, C
    // becomes C, B, A, so C gets position 0.
    m_arranged = QList<ItemPtr>(content.crbegin(), content.crend());
    QList<ItemPtr> kept;
    for (const auto &object : m_selected) {
        if (arrangedIndexOf(object) >= 0)
            kept.append(object);
    }
    m_selected = kept;
}

qsizetype KVRCGItemSelection::arrangedIndexOf(const ItemPtr &object) const
{
    return m_arranged.indexOf(object);
}

platform::IndexSet KVRCGItemSelection::selectionIndexes() const
{
    platform::IndexSet indexes;
    for (const auto &object : m_selected) {
        const qsizetype index = arrangedIndexOf(object);
        if (index >= 0)
            indexes.add(index);
    }
    return indexes;
}

void KVRCGItemSelection::setSelectionIndexes(const platform::IndexSet &indexes)
{
    m_selected.clear();
    for (qsizetype index : indexes) {
        if (index >= 0 && index < m_arranged.size())
            m_selected.append(m_arranged.at(index));
    }
}

QList<KVRCGItemSelection::ItemPtr> KVRCGItemSelection::selectedObjects() const
{
    QList<ItemPtr> objects;
    for (qsizetype index : selectionIndexes())
        objects.append(m_arranged.at(index));
    return objects;
}

void KVRCGItemSelection::setSelectedObjects(const QList<ItemPtr> &objects)
{
    m_selected.clear();
    for (const auto &object : objects)
        addSelectedObject(object);
}

void KVRCGItemSelection::addSelectedObject(const ItemPtr &object)
{
    if (object && arrangedIndexOf(object) >= 0 && !m_selected.contains(object))
        m_selected.append(object);
}

void KVRCGItemSelection::removeSelectedObject(const ItemPtr &object)
{
    m_selected.removeAll(object);
}

bool KVRCGItemSelection::canSelectPrevious() const
{
    const platform::IndexSet indexes = selectionIndexes();
    return !indexes.isEmpty() && indexes.first() > 0;
}

bool KVRCGItemSelection::canSelectNext() const
{
    const platform::IndexSet indexes = selectionIndexes();
    // With three items, a last selected position of 1 passes (2 < 3) and 2 does not.
    return !indexes.isEmpty() && indexes.last() + 1 < m_arranged.size();
}

void KVRCGItemSelection::selectPrevious()
{
    if (canSelectPrevious())
        setSelectionIndexes(platform::IndexSet(selectionIndexes().first() - 1));
}

void KVRCGItemSelection::selectNext()
{
    if (canSelectNext())
        setSelectionIndexes(platform::IndexSet(selectionIndexes().last() + 1));
}
