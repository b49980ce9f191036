/*
 * Formats a rectangle as text, starting with the object's own address, so equal rectangles held by
 * different objects print differently.
 */
#include "KVRIOLib/graphics/KVRRect.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

QString KVRRect::description() const
{
    return QStringLiteral("<KVRRect: %1> {{%2, %3}, {%4, %5}}")
        .arg(QString::asprintf("%p", static_cast<const void *>(this)), describeValue(m_rectValue.x()),
             describeValue(m_rectValue.y()), describeValue(m_rectValue.width()), describeValue(m_rectValue.height()));
}
