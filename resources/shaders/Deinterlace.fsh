// Splits an interlaced RGBA frame into its two fields, each as a whole frame
// (output 0 the top field, output 1 the bottom field), drawn 1:1 into a
// frame buffer of the frame's size. Row 0 is the top line, so the top field
// holds the even rows; a row of the other field is the mean of the field's
// rows above and below it (at the picture's edge, the one that exists), so
// each field keeps its own vertical position.
uniform sampler2D interlacedTexture;

layout(location = 0) out vec4 topField;
layout(location = 1) out vec4 bottomField;

vec4 fieldPixel(ivec2 pixel, int parity, ivec2 size)
{
    if ((pixel.y & 1) == parity)
        return texelFetch(interlacedTexture, pixel, 0);
    int above = pixel.y - 1;
    int below = pixel.y + 1;
    if (above < 0)
        above = below;
    if (below >= size.y)
        below = above;
    above = clamp(above, 0, size.y - 1);
    below = clamp(below, 0, size.y - 1);
    return 0.5 * (texelFetch(interlacedTexture, ivec2(pixel.x, above), 0)
                  + texelFetch(interlacedTexture, ivec2(pixel.x, below), 0));
}

void main()
{
    ivec2 size = textureSize(interlacedTexture, 0);
    ivec2 pixel = min(ivec2(gl_FragCoord.xy), size - 1);
    topField = fieldPixel(pixel, 0, size);
    bottomField = fieldPixel(pixel, 1, size);
}
