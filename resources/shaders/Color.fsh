// Flat colour of the item's vertices, straight alpha (the outline and
// selection items blend with the source alpha); the opacity scales the alpha.
uniform float uOpacity;

in vec4 vColor;

out vec4 fragColor;

void main()
{
    fragColor = vec4(vColor.rgb, vColor.a * uOpacity);
}
