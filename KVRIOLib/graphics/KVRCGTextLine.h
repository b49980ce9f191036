#pragma once

#include <QList>

#include <memory>

class KVRTextSubItem;

// One line of a text item's layout: the sub-items of its components, left
// to right as the text runs, with the extent they cover in the item's
// coordinates before alignment (origin y 0 at the line's descent line).
//
// Threads: made and filled by the text item's build (main thread); read by
// the alignment. Guarded by the text item's sub-item monitors, not by
// itself.
class KVRCGTextLine
{
public:
    using SubItemPtr = std::shared_ptr<KVRTextSubItem>;

    // Appends the sub-item; width and height grow to its frame's maximum X
    // and maximum Y when these are larger.
    void addItem(const SubItemPtr &item);
    // A copy of the list.
    QList<SubItemPtr> items() const { return m_items; }
    // The largest maximum Y of the sub-items' frames; 0 without sub-items.
    double height() const { return m_height; }
    // The largest maximum X of the sub-items' frames; 0 without sub-items.
    double width() const { return m_width; }

private:
    QList<SubItemPtr> m_items;
    double m_height = 0.0;
    double m_width = 0.0;
};
