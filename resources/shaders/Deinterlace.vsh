// Full-frame 2-D pass that works in frame-buffer pixels (gl_FragCoord): only
// the position (attribute 0) is used. The version line is prefixed at
// compile time.
in vec2 position;

void main()
{
    gl_Position = vec4(position, 0.0, 1.0);
}
