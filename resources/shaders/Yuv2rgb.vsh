// Full-frame 2-D pass: the default quad's position (attribute 0) and texture
// coordinate (attribute 1), passed through, the coordinate without
// perspective (w is 1 on a flat pass, and the division per pixel costs as
// much as the fetch). The version line is prefixed at compile time.
in vec2 position;
in vec2 texCoord;

noperspective out vec2 vTexCoord;

void main()
{
    vTexCoord = texCoord;
    gl_Position = vec4(position, 0.0, 1.0);
}
