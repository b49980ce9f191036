// Blend deinterlacing of an RGBA frame: each line mixed with its
// neighbours (1 2 1 over 4), so both fields show at once without combing.
uniform sampler2D rgbaTexture;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    float line = 1.0 / float(textureSize(rgbaTexture, 0).y);
    fragColor = 0.25 * texture(rgbaTexture, vTexCoord - vec2(0.0, line))
              + 0.5 * texture(rgbaTexture, vTexCoord)
              + 0.25 * texture(rgbaTexture, vTexCoord + vec2(0.0, line));
}
