/*
 * Turns an animation value into text by testing which type it holds: a number, a colour, a
 * position or a rectangle.
 */
#include "KVRIOLib/graphics/KVRAnimationValue.h"

#include "KVRIOLib/Utilities/ValueDescription.h"

namespace {

QString describeColor(const Color &color)
{
    // Alpha comes last, after the colour components, so three components give the space name and
    // four numbers, parted by spaces.
    QString text = color.colorSpaceName();
    for (int index = 0; index < color.numberOfColorComponents(); ++index)
        text += QLatin1Char(' ') + describeValue(color.component(index));
    return text + QLatin1Char(' ') + describeValue(color.alphaComponent());
}

} // namespace

QString describeAnimationValue(const KVRAnimationValue &value)
{
    if (const double *number = std::get_if<double>(&value))
        return describeValue(*number);
    if (const Color *color = std::get_if<Color>(&value))
        return describeColor(*color);
    if (const KVRPosition *position = std::get_if<KVRPosition>(&value))
        return position->description();
    if (const KVRRect *rect = std::get_if<KVRRect>(&value))
        return rect->description();
    // Reached when the value holds none of the four types tested above.
    return QStringLiteral("(null)");
}
