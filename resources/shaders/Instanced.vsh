// Instanced squares (the selection trackers): one square's corners
// (attribute 0, per vertex), a colour (1) and a centre (2, per instance).
uniform mat4 MVP;

in vec3 inPosition;
in vec4 instance_color;
in vec2 instance_position;

out vec4 vColor;

void main()
{
    vColor = instance_color;
    gl_Position = MVP * vec4(inPosition.xy + instance_position, inPosition.z, 1.0);
}
