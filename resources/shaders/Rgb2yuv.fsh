// RGBA to Y'CbCr per pixel: r = Y', g = Cb, b = Cr, a = the source alpha,
// each an 8-bit code value. Built twice: with ONE_TO_ONE defined for draws at
// the source's own size (the shader manager's choice), without it for scaled
// draws.
uniform sampler2D rgbaTexture;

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

#ifdef ONE_TO_ONE

// The source's width and height in pixels, set per draw: one texel fetch a
// pixel, no filtering, no size query.
uniform vec2 pictureSize;

void main()
{
    vec4 rgba = texelFetch(rgbaTexture, ivec2(vTexCoord * pictureSize), 0);
    fragColor = vec4(yCbCrFromRgb(rgba.rgb, pictureSize.y > 576.0), rgba.a);
}

#else

void main()
{
    vec4 rgba = texture(rgbaTexture, vTexCoord);
    bool hd = textureSize(rgbaTexture, 0).y > 576;
    fragColor = vec4(yCbCrFromRgb(rgba.rgb, hd), rgba.a);
}

#endif
