// One layer of a 2-D array texture (an image sequence) drawn as an item;
// premultiplied like the other item textures.
uniform sampler2DArray uSampler2DArray;
uniform float uOpacity;
uniform float uTextureIndex;

in vec2 vTexCoord;

out vec4 fragColor;

void main()
{
    fragColor = texture(uSampler2DArray, vec3(vTexCoord, uTextureIndex)) * uOpacity;
}
