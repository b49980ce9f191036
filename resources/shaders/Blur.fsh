// A soft blur: 3 x 3 binomial kernel (1 2 1 by 1 2 1, over 16), component
// by component, so it serves RGBA and packed pictures alike.
uniform sampler2D textureToBlur;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    vec2 step = 1.0 / vec2(textureSize(textureToBlur, 0));
    vec4 sum = vec4(0.0);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            float weight = float((2 - abs(dx)) * (2 - abs(dy)));
            sum += weight * texture(textureToBlur, vTexCoord + vec2(float(dx), float(dy)) * step);
        }
    }
    fragColor = sum / 16.0;
}
