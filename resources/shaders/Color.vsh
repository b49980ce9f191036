// Graphic item vertex with its colour: position (attribute 0), colour (1);
// the texture coordinate (2) is not used.
uniform mat4 MVP;

in vec3 inPosition;
in vec4 inColor;
in vec2 inTexCoord;

out vec4 vColor;

void main()
{
    vColor = inColor;
    gl_Position = MVP * vec4(inPosition, 1.0);
}
