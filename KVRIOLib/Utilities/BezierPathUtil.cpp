/*
 * Builds a regular polygon by stepping round the unit circle in equal angles.
 */
#include "KVRIOLib/Utilities/BezierPathUtil.h"

#include <cmath>
#include <numbers>

QPainterPath BezierPathUtil::bezierPathForRegularPolygon(int sideCount)
{
    QPainterPath path;
    if (sideCount < 3)
        return path;
    for (int corner = 0; corner < sideCount; ++corner) {
        // From straight up, clockwise on a y-down device.
        const double radians = -std::numbers::pi / 2.0 + 2.0 * std::numbers::pi * corner / sideCount;
        // Four sides give (0, -1), (1, 0), (0, 1) and (-1, 0), up to rounding.
        const QPointF point(std::cos(radians), std::sin(radians));
        if (corner == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    // The loop draws one side fewer than the count; closing adds the last.
    path.closeSubpath();
    return path;
}
