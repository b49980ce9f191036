#pragma once

#include "KVRIOLib/Utilities/Color.h"
#include "KVRIOLib/graphics/KVRPosition.h"
#include "KVRIOLib/graphics/KVRRect.h"

#include <QString>

#include <variant>

// The value of a key frame: a number ("opacity", "rotationZ"), a colour
// ("color"), a position ("position") or a rectangle ("scissorBox").
// std::monostate is no value at all (what an interpolation of values it
// cannot mix answers).
using KVRAnimationValue = std::variant<std::monostate, double, Color, KVRPosition, KVRRect>;

// For descriptions and console notes: numbers in the C locale, colours as
// their space and components, positions and rectangles by their own
// descriptions, "(null)" for no value.
QString describeAnimationValue(const KVRAnimationValue &value);
