/*
 * Holds a list of colour stops and converts it to and from variant maps and to Qt's gradient form.
 * Construction brings colours to generic RGB and keeps the stops in the order given; sorting and
 * clamping happen only on the copy made for drawing. To fill a path, myDrawInBezierPath takes that
 * copy, gets the end points of the gradient line from the path's bounds and paints with a
 * QLinearGradient.
 */
#include "KVRIOLib/Utilities/Gradient.h"

#include <QDebug>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

const QString kColors = QStringLiteral("colors");
const QString kLocations = QStringLiteral("locations");

// Goes through rgbaColor first because components 0 to 2 are taken as red, green and blue. Alpha
// is carried over separately.
Color inGenericRGB(const Color &color)
{
    const Color rgba = color.rgbaColor();
    return Color::genericRGB(rgba.component(0), rgba.component(1), rgba.component(2), rgba.alphaComponent());
}

} // namespace

Gradient::Gradient(const QList<Color> &colors, const QList<double> &locations)
{
    Q_ASSERT(colors.size() == locations.size());
    // The assertion is compiled out of release builds; there the shorter length keeps the loop
    // inside both lists.
    const qsizetype count = std::min(colors.size(), locations.size());
    m_stops.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        m_stops.append({inGenericRGB(colors[i]), locations[i]});
}

std::optional<Gradient> Gradient::initWithDictionary(const QVariantMap &dictionary)
{
    QList<Color> colors;
    for (const QVariant &entry : dictionary.value(kColors).toList()) {
        if (entry.typeId() == QMetaType::QVariantMap)
            colors.append(Color::colorFromDictionary(entry.toMap()));
    }
    // No location is left out: an entry that does not convert to a number counts as 0.0. Only
    // skipped colours or lists of different length make the counts differ.
    QList<double> locations;
    for (const QVariant &entry : dictionary.value(kLocations).toList())
        locations.append(entry.toDouble());
    if (colors.size() != locations.size()) {
        qWarning("Gradient init failed: colors count != locations count");
        return std::nullopt;
    }
    return Gradient(colors, locations);
}

bool Gradient::isColor(const Color &color, const Color &likeColor)
{
    // Components are compared by index, which means something only within one colour space.
    if (color.colorSpace() != likeColor.colorSpace())
        return false;
    for (int i = 0; i < color.numberOfColorComponents(); ++i) {
        if (std::fabs(color.component(i) - likeColor.component(i)) > 0.001)
            return false;
    }
    return std::fabs(color.alphaComponent() - likeColor.alphaComponent()) <= 0.001;
}

// Because colours match within a tolerance, this is not transitive: components 0, 0.0008 and
// 0.0016 match pairwise in sequence, but the first and last do not.
bool Gradient::isEqualToGradient(const Gradient &other) const
{
    if (m_stops.size() != other.m_stops.size())
        return false;
    for (qsizetype i = 0; i < m_stops.size(); ++i) {
        if (m_stops[i].location != other.m_stops[i].location || !isColor(m_stops[i].color, other.m_stops[i].color))
            return false;
    }
    return true;
}

QVariantMap Gradient::dictionaryRepresentation() const
{
    QVariantList colors;
    QVariantList locations;
    for (const Stop &stop : m_stops) {
        colors.append(stop.color.myDictionaryRepresentation());
        locations.append(stop.location);
    }
    return QVariantMap{{kColors, colors}, {kLocations, locations}};
}

Gradient Gradient::gradientWithAlphaComponent(double alpha) const
{
    Gradient copy = *this;
    // The loop changes the copy's stops; this gradient keeps its own alphas.
    for (Stop &stop : copy.m_stops)
        stop.color = stop.color.colorWithAlphaComponent(alpha);
    return copy;
}

void Gradient::getStartPointEndPoint(double angle, const QRectF &rect, QPointF *start, QPointF *end)
{
    // For a rectangle 100 wide and 50 high, half is 50 at 0 degrees, 25 at 90 and about 53 at 45.
    const double radians = angle * std::numbers::pi / 180.0;
    const QPointF direction(std::cos(radians), std::sin(radians));
    // Half the extent of the rectangle along the direction: the gradient
    // line reaches the farthest corners.
    const double half = std::fabs(rect.width() / 2.0 * direction.x()) + std::fabs(rect.height() / 2.0 * direction.y());
    const QPointF center = rect.center();
    if (start)
        *start = center - direction * half;
    if (end)
        *end = center + direction * half;
}

std::optional<QGradientStops> Gradient::copyCoreGraphicsGradient() const
{
    if (m_stops.isEmpty())
        return std::nullopt;
    QList<Stop> sorted = m_stops;
    // A stable sort keeps stops at the same location in their given order, which decides the
    // colour on each side of a hard edge.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Stop &a, const Stop &b) { return a.location < b.location; });
    QGradientStops stops;
    stops.reserve(sorted.size());
    // Clamping after the sort cannot upset the order: locations -0.5 and 0.2 become 0 and 0.2.
    for (const Stop &stop : sorted)
        stops.append({std::clamp(stop.location, 0.0, 1.0), stop.color.toQColor()});
    return stops;
}

void Gradient::myDrawInBezierPath(QPainter &painter, const QPainterPath &path, double angle) const
{
    const std::optional<QGradientStops> stops = copyCoreGraphicsGradient();
    // Without stops or with an empty path nothing is painted.
    if (!stops || path.isEmpty())
        return;
    QPointF start;
    QPointF end;
    getStartPointEndPoint(angle, path.boundingRect(), &start, &end);
    QLinearGradient linear(start, end);
    linear.setStops(*stops);
    linear.setSpread(QGradient::PadSpread);

    painter.save();
    painter.fillPath(path, QBrush(linear));
    painter.restore();
}
