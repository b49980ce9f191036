// An RGBA texture drawn as an item. Item textures hold premultiplied alpha
// (blended one, one minus source alpha), so the opacity scales all four
// components.
uniform sampler2D inSampler2D;
uniform float uOpacity;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    fragColor = texture(inSampler2D, vTexCoord) * uOpacity;
}
