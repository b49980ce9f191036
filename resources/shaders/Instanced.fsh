// The instance's colour, straight alpha.
in vec4 vColor;

out vec4 fragColor;

void main()
{
    fragColor = vColor;
}
