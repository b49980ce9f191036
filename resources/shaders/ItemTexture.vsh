// Graphic item vertex: position (attribute 0), colour (1, not used by the
// texture programs: a texture keeps its own colours) and texture coordinate
// (2), as the items' 48-byte vertex records lay them out.
uniform mat4 MVP;

in vec3 inPosition;
in vec4 inColor;
in vec2 inTexCoord;

#ifdef ONE_TO_ONE
// Only for a picture placed pixel for pixel, where every vertex has the same
// w: the coordinate then runs linearly across the window, and a software
// rasteriser spares its division per pixel for perspective.
noperspective out vec2 vTexCoord;
#else
out vec2 vTexCoord;
#endif

void main()
{
    vTexCoord = inTexCoord;
    gl_Position = MVP * vec4(inPosition, 1.0);
}
