// Preview deinterlacing: each line mixed with the lines above and below
// (1 2 1 over 4), which merges the two fields. Vertical only and component
// by component, so it works on packed '2vuy' texels as well as on RGBA.
uniform sampler2D textureToBlur;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    float line = 1.0 / float(textureSize(textureToBlur, 0).y);
    fragColor = 0.25 * texture(textureToBlur, vTexCoord - vec2(0.0, line))
              + 0.5 * texture(textureToBlur, vTexCoord)
              + 0.25 * texture(textureToBlur, vTexCoord + vec2(0.0, line));
}
