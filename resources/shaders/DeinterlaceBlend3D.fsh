// Blend-deinterlaced RGBA (each line mixed with its neighbours, 1 2 1 over
// 4) drawn as an item; premultiplied, scaled by the opacity.
uniform sampler2D inSampler2D;
uniform float uOpacity;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    float line = 1.0 / float(textureSize(inSampler2D, 0).y);
    vec4 blended = 0.25 * texture(inSampler2D, vTexCoord - vec2(0.0, line))
                 + 0.5 * texture(inSampler2D, vTexCoord)
                 + 0.25 * texture(inSampler2D, vTexCoord + vec2(0.0, line));
    fragColor = blended * uOpacity;
}
