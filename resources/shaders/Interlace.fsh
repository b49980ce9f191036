// Weaves two field images into one interlaced frame. Frame-buffer row 0 is
// the picture's first (top) line, as frames are uploaded and read back, so
// even rows belong to the upper field and odd rows to the lower field. Each
// field image is a whole frame; a row is taken from the image of its field.
// Built twice: with ONE_TO_ONE defined for fields drawn at their own size
// (the shader manager's choice), without it for scaled draws.
uniform sampler2D upperFieldTexture;
uniform sampler2D lowerFieldTexture;

noperspective in vec2 vTexCoord;

out vec4 fragColor;

#ifdef ONE_TO_ONE

// The fields' width and height in pixels, set per draw: one texel fetch a
// pixel, no filtering.
uniform vec2 pictureSize;

void main()
{
    bool upper = (int(gl_FragCoord.y) & 1) == 0;
    ivec2 p = ivec2(vTexCoord * pictureSize);
    fragColor = upper ? texelFetch(upperFieldTexture, p, 0) : texelFetch(lowerFieldTexture, p, 0);
}

#else

void main()
{
    bool upper = (int(gl_FragCoord.y) & 1) == 0;
    fragColor = upper ? texture(upperFieldTexture, vTexCoord) : texture(lowerFieldTexture, vTexCoord);
}

#endif
