#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Point, size and rectangle arithmetic for layout and the frame pipeline.
// Class operations only; nothing allocates. The NS and CG forms of each
// operation name the same computation on the same Qt types (both geometry
// families of the desktop platform map to QPointF, QSizeF and QRectF here).
class GeometryUtil
{
public:
    GeometryUtil() = delete;

    // Snaps a value to the nearest even number: 2 * round(v / 2), halves away
    // from zero (3 -> 4, 2.9 -> 2, -3 -> -4, 5 -> 6).
    static double x2(double value);

    static QRectF CGRectTranslate(const QRectF &rect, double deltaX, double deltaY);

    // Each coordinate snapped to an even number.
    static QPointF x2CGPointFromCGPoint(const QPointF &point);
    static QSizeF x2CGSizeFromCGSize(const QSizeF &size);
    // Origin and size snapped separately.
    static QRectF x2CGRectFromCGRect(const QRectF &rect);

    // Each coordinate rounded up (ceiling), separately.
    static QPointF roundedCGPointFromCGPoint(const QPointF &point);
    static QSizeF roundedCGSizeFromCGSize(const QSizeF &size);
    static QRectF roundedCGRectFromCGRect(const QRectF &rect);

    // The rectangle of that size whose centre is the point.
    static QRectF CGRectMakeWithCenter(const QPointF &center, const QSizeF &size);
    static QRectF CGRectMakeWithOrigin(const QPointF &origin, const QSizeF &size);
    static QRectF CGRectFromCGSize(const QSizeF &size);
    // A rectangle of the given one's size centred on the point.
    static QRectF CGRectWithFromRect(const QRectF &rect, const QPointF &center);
    // Exactly equal x, y, width and height (QRectF's own == is fuzzy).
    static bool isRect(const QRectF &rect, const QRectF &equalToRect);

    // The other spellings of the same operations.
    static QPointF x2NSPointFromNSPoint(const QPointF &p) { return x2CGPointFromCGPoint(p); }
    static QPointF x2NSPointFromCGPoint(const QPointF &p) { return x2CGPointFromCGPoint(p); }
    static QPointF x2CGPointFromNSPoint(const QPointF &p) { return x2CGPointFromCGPoint(p); }
    static QSizeF x2NSSizeFromNSSize(const QSizeF &s) { return x2CGSizeFromCGSize(s); }
    static QSizeF x2NSSizeFromCGSize(const QSizeF &s) { return x2CGSizeFromCGSize(s); }
    static QSizeF x2CGSizeFromNSSize(const QSizeF &s) { return x2CGSizeFromCGSize(s); }
    static QRectF x2NSRectFromNSRect(const QRectF &r) { return x2CGRectFromCGRect(r); }
    static QRectF x2NSRectFromCGRect(const QRectF &r) { return x2CGRectFromCGRect(r); }
    static QRectF x2CGRectFromNSRect(const QRectF &r) { return x2CGRectFromCGRect(r); }
    static QPointF roundedNSPointFromNSPoint(const QPointF &p) { return roundedCGPointFromCGPoint(p); }
    static QPointF roundedNSPointFromCGPoint(const QPointF &p) { return roundedCGPointFromCGPoint(p); }
    static QPointF roundedCGPointFromNSPoint(const QPointF &p) { return roundedCGPointFromCGPoint(p); }
    static QSizeF roundedNSSizeFromNSSize(const QSizeF &s) { return roundedCGSizeFromCGSize(s); }
    static QSizeF roundedNSSizeFromCGSize(const QSizeF &s) { return roundedCGSizeFromCGSize(s); }
    static QSizeF roundedCGSizeFromNSSize(const QSizeF &s) { return roundedCGSizeFromCGSize(s); }
    static QRectF roundedNSRectFromNSRect(const QRectF &r) { return roundedCGRectFromCGRect(r); }
    static QRectF roundedNSRectFromCGRect(const QRectF &r) { return roundedCGRectFromCGRect(r); }
    static QRectF roundedCGRectFromNSRect(const QRectF &r) { return roundedCGRectFromCGRect(r); }
};
