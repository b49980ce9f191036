// Weaves two field images into one interlaced frame packed as 4:2:2
// ('2vuy'), drawn 1:1 into a texture of half the fields' width. Even rows
// (row 0 is the top line) come from the upper field's image, odd rows from
// the lower's; output texel i packs pixels 2i and 2i + 1 of the row as Cb,
// Y0, Cr, Y1 (r, g, b, a), the chroma the mean of the two pixels'. Colours
// are taken as composited over black; alpha is not kept. Built twice: with
// ONE_TO_ONE defined for fields of an even width drawn into exactly half
// their width (the shader manager's choice), without it for any other size.
uniform sampler2D upperFieldTexture;
uniform sampler2D lowerFieldTexture;

noperspective in vec2 vTexCoord;

out vec4 fragColor;

// Video-range Y'CbCr (Y' 16-235, Cb and Cr 16-240 in 8 bits); pictures taller
// than 576 lines are HD and use the BT.709 matrix, the others BT.601. RGB is
// full range.
vec3 lumaWeights(bool hd)
{
    return hd ? vec3(0.2126, 0.7152, 0.0722) : vec3(0.299, 0.587, 0.114);
}

// Y'CbCr of a full-range RGB colour, each component as a normalised 8-bit
// code value.
vec3 yCbCrFromRgb(vec3 rgb, bool hd)
{
    vec3 k = lumaWeights(hd);
    float y = dot(k, rgb);
    // 224 / (2 (1 - Kb)) and 224 / (2 (1 - Kr)), constants of the matrix.
    vec2 chroma = hd ? vec2(224.0 / 1.8556, 224.0 / 1.5748) : vec2(224.0 / 1.772, 224.0 / 1.402);
    return vec3(16.0 + 219.0 * y, 128.0 + chroma.x * (rgb.b - y), 128.0 + chroma.y * (rgb.r - y)) / 255.0;
}

vec3 pixelOfField(bool upper, ivec2 pixel)
{
    vec4 rgba = upper ? texelFetch(upperFieldTexture, pixel, 0) : texelFetch(lowerFieldTexture, pixel, 0);
    return rgba.rgb;
}

#ifdef ONE_TO_ONE

// The fields' width and the frame's height in pixels, set per draw. Output
// texel i of a row packs pixels 2i and 2i + 1 of the row's field: two texel
// fetches, no size query, no clamp.
uniform vec2 pictureSize;
// 1 when each field image holds only its own rows (frame row y is row y / 2
// of its field's image, half the frame's height), 0 for field images of the
// frame's height.
uniform int fieldRowShift;

void main()
{
    bool hd = pictureSize.y > 576.0;
    bool upper = (int(gl_FragCoord.y) & 1) == 0;
    ivec2 texel = ivec2(vTexCoord * vec2(0.5 * pictureSize.x, pictureSize.y));
    texel.y >>= fieldRowShift;
    vec3 first = yCbCrFromRgb(pixelOfField(upper, ivec2(2 * texel.x, texel.y)), hd);
    vec3 second = yCbCrFromRgb(pixelOfField(upper, ivec2(2 * texel.x + 1, texel.y)), hd);
    fragColor = vec4(0.5 * (first.y + second.y), first.x, 0.5 * (first.z + second.z), second.x);
}

#else

void main()
{
    ivec2 size = textureSize(upperFieldTexture, 0);
    bool hd = size.y > 576;
    bool upper = (int(gl_FragCoord.y) & 1) == 0;
    int pair = int(floor(vTexCoord.x * float(size.x) * 0.5));
    int row = clamp(int(floor(vTexCoord.y * float(size.y))), 0, size.y - 1);
    int left = clamp(2 * pair, 0, size.x - 1);
    int right = min(left + 1, size.x - 1);
    vec3 first = yCbCrFromRgb(pixelOfField(upper, ivec2(left, row)), hd);
    vec3 second = yCbCrFromRgb(pixelOfField(upper, ivec2(right, row)), hd);
    fragColor = vec4(0.5 * (first.y + second.y), first.x, 0.5 * (first.z + second.z), second.x);
}

#endif
