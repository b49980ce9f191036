/*
 * Adds sub-items to a line, reading each frame once, so later frame changes leave its extent
 * alone.
 */
#include "KVRIOLib/graphics/KVRCGTextLine.h"

#include "KVRIOLib/graphics/KVRTextSubItem.h"

#include <algorithm>

void KVRCGTextLine::addItem(const SubItemPtr &item)
{
    m_items.append(item);
    const QRectF frame = item->frame();
    m_height = std::max(m_height, frame.y() + frame.height());
    m_width = std::max(m_width, frame.x() + frame.width());
}
