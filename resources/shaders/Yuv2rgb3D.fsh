// A '2vuy' picture drawn as an item: opaque RGB, premultiplied by the
// opacity like the other item programs. Built twice: with ONE_TO_ONE defined
// for draws that put each picture pixel on one target pixel (the main video
// at the output's own size, once per field), without it for any other
// placement.
uniform sampler2D inSampler2D;
uniform float uOpacity;

#ifdef ONE_TO_ONE
noperspective in vec2 vTexCoord;
#else
in vec2 vTexCoord;
#endif

out vec4 fragColor;

// Video-range Y'CbCr (Y' 16-235, Cb and Cr 16-240 in 8 bits); pictures taller
// than 576 lines are HD and use the BT.709 matrix, the others BT.601. RGB is
// full range.
// R' = Y' + a Pr, G' = Y' - b Pb - c Pr, B' = Y' + d Pb, with a = 2 (1 - Kr),
// d = 2 (1 - Kb), b = Kb d / Kg and c = Kr a / Kg of the matrix (constants,
// so that a pixel costs no division).
vec3 rgbFromYCbCr(vec3 ycc, bool hd)
{
    vec4 m = hd ? vec4(1.5748, 0.1873242729, 0.4681242729, 1.8556) : vec4(1.402, 0.3441362862, 0.7141362862, 1.772);
    float y = (ycc.x * 255.0 - 16.0) / 219.0;
    float pb = (ycc.y * 255.0 - 128.0) / 224.0;
    float pr = (ycc.z * 255.0 - 128.0) / 224.0;
    return clamp(vec3(y + m.x * pr, y - m.y * pb - m.z * pr, y + m.w * pb), 0.0, 1.0);
}

#ifdef ONE_TO_ONE

// The picture's width and height in pixels (twice the texture's width), set
// per draw. Each fragment is one picture pixel: one texel fetch, no size
// query, no filtering. The general build below takes its exact branch for
// such a draw and computes the same pixel, but a software rasteriser runs
// both sides of a branch, so the bilinear side would cost four more fetches.
uniform vec2 pictureSize;

void main()
{
    ivec2 p = ivec2(vTexCoord * pictureSize);
    vec4 texel = texelFetch(inSampler2D, ivec2(p.x >> 1, p.y), 0);
    vec3 ycc = vec3((p.x & 1) == 0 ? texel.g : texel.a, texel.r, texel.b);
    fragColor = vec4(rgbFromYCbCr(ycc, pictureSize.y > 576.0), 1.0) * uOpacity;
}

#else

// A '2vuy' picture is an RGBA texture of half its width: texel i holds Cb,
// Y0, Cr, Y1 (r, g, b, a) of pixels 2i and 2i + 1, which share the chroma.
// Y'CbCr of one picture pixel, clamped to the picture.
vec3 yCbCrAt(sampler2D picture, ivec2 texels, ivec2 pixel)
{
    ivec2 p = clamp(pixel, ivec2(0), ivec2(texels.x * 2 - 1, texels.y - 1));
    vec4 texel = texelFetch(picture, ivec2(p.x >> 1, p.y), 0);
    return vec3((p.x & 1) == 0 ? texel.g : texel.a, texel.r, texel.b);
}

// Y'CbCr at a texture coordinate, bilinear between picture pixels (the
// texture's own filter would mix neighbouring texels, that is two pixels'
// worth of luma): exact at pixel centres, as in 1:1 passes, and smooth when
// drawn scaled.
vec3 sampleYCbCr(sampler2D picture, vec2 coord)
{
    ivec2 texels = textureSize(picture, 0);
    vec2 p = coord * vec2(float(texels.x * 2), float(texels.y)) - 0.5;
    vec2 nearest = floor(p + 0.5);
    if (all(lessThan(abs(p - nearest), vec2(1.0 / 512.0))))
        return yCbCrAt(picture, texels, ivec2(nearest));
    vec2 cell = floor(p);
    vec2 f = p - cell;
    ivec2 i = ivec2(cell);
    vec3 upper = mix(yCbCrAt(picture, texels, i), yCbCrAt(picture, texels, i + ivec2(1, 0)), f.x);
    vec3 lower = mix(yCbCrAt(picture, texels, i + ivec2(0, 1)), yCbCrAt(picture, texels, i + ivec2(1, 1)), f.x);
    return mix(upper, lower, f.y);
}

bool isHD(sampler2D picture)
{
    return textureSize(picture, 0).y > 576;
}

void main()
{
    vec3 rgb = rgbFromYCbCr(sampleYCbCr(inSampler2D, vTexCoord), isHD(inSampler2D));
    fragColor = vec4(rgb, 1.0) * uOpacity;
}

#endif
