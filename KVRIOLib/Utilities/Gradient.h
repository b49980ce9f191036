#pragma once

#include "KVRIOLib/Utilities/Color.h"

#include <QGradientStops>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QVariantMap>

#include <optional>

class QPainter;
class QPainterPath;

// A colour gradient: colour stops at locations from 0 to 1, its colours held
// in generic RGB. A value type; any thread.
class Gradient
{
public:
    struct Stop {
        Color color;
        double location = 0.0;
    };

    Gradient() = default;
    // One stop per colour, at the location of the same position; the colours
    // are converted to generic RGB. The two lists must be of equal length
    // (extra entries of the longer one are dropped).
    Gradient(const QList<Color> &colors, const QList<double> &locations);

    // Reads "colors" (colour dictionaries) and "locations" (numbers).
    // Entries of "colors" that are not dictionaries are left out; when the
    // counts then differ, "Gradient init failed: colors count != locations
    // count" goes to the console and the answer is nothing.
    static std::optional<Gradient> initWithDictionary(const QVariantMap &dictionary);

    int numberOfColorStops() const { return int(m_stops.size()); }
    const QList<Stop> &stops() const { return m_stops; }

    // The same number of stops, and stop by stop exactly equal locations and
    // alike colours (isColor).
    bool isEqualToGradient(const Gradient &other) const;

    // The same colour space and every component of the first colour, alpha
    // included, within 0.001 of the other's.
    static bool isColor(const Color &color, const Color &likeColor);

    // "colors" with each stop's colour dictionary, "locations" with each
    // stop's location, in stop order.
    QVariantMap dictionaryRepresentation() const;

    // The same stops with every alpha replaced.
    Gradient gradientWithAlphaComponent(double alpha) const;

    // Fills the path with the gradient along a line through the middle of the
    // path's bounds in the direction (cos angle, sin angle) of the painter's
    // coordinates (angle in degrees; with y pointing down, 90 runs downwards),
    // from the first to the last stop across the whole bounds; the colours of
    // the end stops extend beyond them.
    void myDrawInBezierPath(QPainter &painter, const QPainterPath &path, double angle) const;

    // The two ends of a linear gradient at the angle (degrees, direction
    // (cos angle, sin angle) in the coordinates of the rectangle) across the
    // rectangle: on the line through its centre, as far out as its farthest
    // corners reach, so the first stop touches one corner and the last the
    // opposite one.
    static void getStartPointEndPoint(double angle, const QRectF &rect, QPointF *start, QPointF *end);

    // The stops for Qt's gradients: sorted by location, locations clamped to
    // 0...1. Nothing when there is no stop to draw.
    std::optional<QGradientStops> copyCoreGraphicsGradient() const;

private:
    QList<Stop> m_stops;
};
