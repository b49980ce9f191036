// Weaves two field images into one interlaced frame. Frame-buffer row 0 is
// the picture's first (top) line, as frames are uploaded and read back, so
// even rows belong to the upper field and odd rows to the lower field. Each
// field image is a whole frame; a row is taken from the image of its field.
uniform sampler2D upperFieldTexture;
uniform sampler2D lowerFieldTexture;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    bool upper = (int(gl_FragCoord.y) & 1) == 0;
    fragColor = upper ? texture(upperFieldTexture, vTexCoord) : texture(lowerFieldTexture, vTexCoord);
}
