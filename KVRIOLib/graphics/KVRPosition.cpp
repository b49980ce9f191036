/*
 * Formats a position as text: its address, then each coordinate with six decimals.
 */
#include "KVRIOLib/graphics/KVRPosition.h"

QString KVRPosition::description() const
{
    return QString::asprintf("<KVRPosition: %p> x:%f y:%f  z:%f", static_cast<const void *>(this), m_x, m_y, m_z);
}
