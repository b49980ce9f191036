#pragma once

#include <cstddef>
#include <type_traits>

// One vertex of a graphic item's GL buffer, as the item shaders read it:
// attribute 0 the position (3 floats, relative to the item's anchor point),
// attribute 1 the colour (4 floats), attribute 2 the texture coordinate
// (2 floats); all float, not normalised, stride 48. The padding words are
// read by no attribute.
struct GLVertex3D
{
    float position[3]; // x, y, z
    float unusedAfterPosition;
    float color[4];    // red, green, blue, alpha
    float texCoord[2]; // s, t
    float unusedAfterTexCoord[2];
};

static_assert(std::is_standard_layout_v<GLVertex3D> && std::is_trivially_copyable_v<GLVertex3D>);
static_assert(sizeof(GLVertex3D) == 48, "the shaders' stride");
static_assert(offsetof(GLVertex3D, position) == 0);
static_assert(offsetof(GLVertex3D, color) == 16);
static_assert(offsetof(GLVertex3D, texCoord) == 32);

// Attribute locations of the item shaders.
inline constexpr unsigned kGLVertex3DPositionAttribute = 0;
inline constexpr unsigned kGLVertex3DColorAttribute = 1;
inline constexpr unsigned kGLVertex3DTexCoordAttribute = 2;
