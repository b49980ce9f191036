/*
 * Stateless arithmetic on points, sizes and rectangles. The snapping and rounding forms treat each
 * coordinate on its own, and the point, size and rectangle versions of snapping all go through x2.
 */
#include "KVRIOLib/Utilities/GeometryUtil.h"

#include <cmath>

double GeometryUtil::x2(double value)
{
    // std::round rounds halves away from zero.
    return 2.0 * std::round(value / 2.0);
}

QRectF GeometryUtil::CGRectTranslate(const QRectF &rect, double deltaX, double deltaY)
{
    return QRectF(rect.x() + deltaX, rect.y() + deltaY, rect.width(), rect.height());
}

QPointF GeometryUtil::x2CGPointFromCGPoint(const QPointF &point)
{
    return QPointF(x2(point.x()), x2(point.y()));
}

QSizeF GeometryUtil::x2CGSizeFromCGSize(const QSizeF &size)
{
    return QSizeF(x2(size.width()), x2(size.height()));
}

// The right and bottom edges are not snapped themselves and can move further than the origin: x 1
// with width 1 becomes x 2 with width 2, taking the right edge from 2 to 4.
QRectF GeometryUtil::x2CGRectFromCGRect(const QRectF &rect)
{
    return QRectF(x2(rect.x()), x2(rect.y()), x2(rect.width()), x2(rect.height()));
}

// The ceiling moves negative values towards zero: -1.5 becomes -1.
QPointF GeometryUtil::roundedCGPointFromCGPoint(const QPointF &point)
{
    return QPointF(std::ceil(point.x()), std::ceil(point.y()));
}

QSizeF GeometryUtil::roundedCGSizeFromCGSize(const QSizeF &size)
{
    return QSizeF(std::ceil(size.width()), std::ceil(size.height()));
}

QRectF GeometryUtil::roundedCGRectFromCGRect(const QRectF &rect)
{
    return QRectF(std::ceil(rect.x()), std::ceil(rect.y()), std::ceil(rect.width()), std::ceil(rect.height()));
}

// Nothing is rounded, so a width of 5 centred on x = 10 starts at 7.5.
QRectF GeometryUtil::CGRectMakeWithCenter(const QPointF &center, const QSizeF &size)
{
    return QRectF(center.x() - size.width() / 2.0, center.y() - size.height() / 2.0, size.width(), size.height());
}

QRectF GeometryUtil::CGRectMakeWithOrigin(const QPointF &origin, const QSizeF &size)
{
    return QRectF(origin, size);
}

QRectF GeometryUtil::CGRectFromCGSize(const QSizeF &size)
{
    return QRectF(QPointF(0, 0), size);
}

// Only the size of rect is used; its origin has no effect.
QRectF GeometryUtil::CGRectWithFromRect(const QRectF &rect, const QPointF &center)
{
    return CGRectMakeWithCenter(center, rect.size());
}

bool GeometryUtil::isRect(const QRectF &rect, const QRectF &equalToRect)
{
    return rect.x() == equalToRect.x() && rect.y() == equalToRect.y() && rect.width() == equalToRect.width()
        && rect.height() == equalToRect.height();
}
