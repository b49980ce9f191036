// The top field of an interlaced RGBA frame as a whole frame, drawn 1:1:
// even rows (row 0 is the top line) are kept, odd rows are the mean of the
// even rows around them.
uniform sampler2D interlacedTexture;

out vec4 fragColor;

void main()
{
    ivec2 size = textureSize(interlacedTexture, 0);
    ivec2 pixel = min(ivec2(gl_FragCoord.xy), size - 1);
    if ((pixel.y & 1) == 0) {
        fragColor = texelFetch(interlacedTexture, pixel, 0);
        return;
    }
    int below = pixel.y + 1 < size.y ? pixel.y + 1 : pixel.y - 1;
    fragColor = 0.5 * (texelFetch(interlacedTexture, ivec2(pixel.x, pixel.y - 1), 0)
                       + texelFetch(interlacedTexture, ivec2(pixel.x, below), 0));
}
