// What the programs draw: conversions against the exact video-range values,
// the inverse conversion, fields woven and split, blends and item drawing.

#include "ShaderTestSupport.h"

#include "KVRIOLib/render/KVRShaderManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

using vantelo::test::exactRgb;
using vantelo::test::exactYCbCr;
using vantelo::test::ShaderTest;
using vantelo::test::TestFrameBuffer;

namespace {

// One '2vuy' texel: Cb Y0 Cr Y1.
using Texel = std::array<uint8_t, 4>;
using Rgba = std::array<uint8_t, 4>;

const GLfloat kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A row of texels repeated over every line.
std::vector<uint8_t> columns(const std::vector<Texel> &row, int height)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (const Texel &texel : row)
            bytes.insert(bytes.end(), texel.begin(), texel.end());
    return bytes;
}

// Even lines one texel (or colour), odd lines the other, over a width.
std::vector<uint8_t> alternateLines(const std::array<uint8_t, 4> &even, const std::array<uint8_t, 4> &odd,
                                    int width, int height)
{
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bytes.insert(bytes.end(), (y % 2 == 0 ? even : odd).begin(), (y % 2 == 0 ? even : odd).end());
    return bytes;
}

std::vector<uint8_t> solid(const Rgba &colour, int width, int height)
{
    return alternateLines(colour, colour, width, height);
}

// Colour bars, extremes and colours outside the RGB cube (clamped).
const std::vector<Texel> kPattern = {
    {128, 16, 128, 16},   // black
    {128, 235, 128, 235}, // white
    {128, 100, 128, 180}, // two greys sharing the chroma
    {44, 162, 142, 168},  // yellows
    {90, 81, 240, 90},    // reds
    {54, 145, 34, 140},   // greens
    {240, 41, 110, 45},   // blues
    {240, 200, 16, 60},   // outside the cube: clamped
};

// Texels whose pixels all lie inside the RGB cube in both matrices, so that
// converting to RGB and back gives the codes again.
const std::vector<Texel> kInGamut = {
    {128, 16, 128, 16},  {128, 235, 128, 235}, {128, 100, 128, 180}, {100, 120, 150, 125},
    {150, 90, 110, 95},  {110, 170, 140, 160}, {140, 60, 130, 66},   {120, 200, 120, 190},
};

int worstRgbError(const std::vector<uint8_t> &pixels, const std::vector<Texel> &row, int height, bool hd,
                  double opacity = 1.0)
{
    int worst = 0;
    const int width = int(row.size()) * 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Texel &texel = row[std::size_t(x / 2)];
            const auto rgb = exactRgb(x % 2 == 0 ? texel[1] : texel[3], texel[0], texel[2], hd);
            const uint8_t *p = &pixels[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, int(std::lround(std::abs(p[c] - rgb[std::size_t(c)] * opacity))));
            worst = std::max(worst, int(std::lround(std::abs(p[3] - 255.0 * opacity))));
        }
    }
    return worst;
}

int worstDifference(const std::vector<uint8_t> &actual, const std::vector<uint8_t> &expected)
{
    EXPECT_EQ(actual.size(), expected.size());
    int worst = 0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
        worst = std::max(worst, std::abs(int(actual[i]) - int(expected[i])));
    return worst;
}

GLint currentProgram(QOpenGLFunctions_3_3_Core *gl)
{
    GLint program = -1;
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

Texel packed(const Rgba &colour, bool hd)
{
    const auto ycc = exactYCbCr(colour[0], colour[1], colour[2], hd);
    const auto code = [](double v) { return uint8_t(std::lround(v)); };
    return {code(ycc[1]), code(ycc[0]), code(ycc[2]), code(ycc[0])};
}

Rgba rgbOfCodes(const Texel &texel, bool hd)
{
    const auto rgb = exactRgb(texel[1], texel[0], texel[2], hd);
    return {uint8_t(std::lround(rgb[0])), uint8_t(std::lround(rgb[1])), uint8_t(std::lround(rgb[2])), 255};
}

Rgba mean(const Rgba &a, const Rgba &b)
{
    Rgba m{};
    for (int c = 0; c < 4; ++c)
        m[std::size_t(c)] = uint8_t((a[std::size_t(c)] + b[std::size_t(c)] + 1) / 2);
    return m;
}

// Worst difference of every pixel of the rows (first to last, inclusive) from
// one colour.
int worstFromColour(const std::vector<uint8_t> &pixels, int width, int firstRow, int lastRow, int rowStep,
                    const Rgba &colour)
{
    int worst = 0;
    for (int y = firstRow; y <= lastRow; y += rowStep)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(pixels[(std::size_t(y) * width + x) * 4 + c])
                                                 - int(colour[std::size_t(c)])));
    return worst;
}

} // namespace

TEST_F(ShaderTest, YuvToRgbProgramsGiveTheExactVideoRangeValues)
{
    KVRShaderManager manager;
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "BT.709 (HD)" : "BT.601 (SD)");
        // Heights on both sides of the SD/HD line.
        const int height = hd ? 578 : 576;
        const int texels = int(kPattern.size());
        const int width = texels * 2;
        const std::vector<uint8_t> bytes = columns(kPattern, height);
        const GLuint picture = makeTexture(texels, height, bytes.data(), GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR);
        const TestFrameBuffer target = makeFrameBuffer(width, height, 2);

        // 2-D passes (the decoded texture's linear filter must not blur the
        // luma of neighbouring pixels).
        for (uint64_t id : {KVRShaderYuv2rgb, KVRShaderDeinterlace2rgbBlend}) {
            manager.useShader(id, GL_TEXTURE_2D, picture);
            drawInto(target, width, height, {0});
            EXPECT_LE(worstRgbError(readAttachment(target, 0, width, height), kPattern, height, hd), 2) << id;
        }
        // Both fields of a picture whose lines are all alike are the picture.
        manager.useShader(KVRShaderDeinterlace2rgb, GL_TEXTURE_2D, picture);
        drawInto(target, width, height, {0, 1});
        for (int attachment : {0, 1})
            EXPECT_LE(worstRgbError(readAttachment(target, attachment, width, height), kPattern, height, hd), 2)
                << "field " << attachment;
        // Items, at full and half opacity (premultiplied).
        for (uint64_t id : {KVRShaderYuv2rgb3D, KVRShaderDeinterlace2rgbBlend3D}) {
            for (double opacity : {1.0, 0.5}) {
                gl()->glActiveTexture(GL_TEXTURE0);
                gl()->glBindTexture(GL_TEXTURE_2D, picture);
                manager.useShader(id, kIdentity, opacity);
                drawItemInto(target, width, height);
                EXPECT_LE(worstRgbError(readAttachment(target, 0, width, height), kPattern, height, hd, opacity), 2)
                    << id << " at " << opacity;
            }
        }
    }
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, RgbToYuvProgramsInvertTheYuvToRgbProgram)
{
    KVRShaderManager manager;
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "BT.709 (HD)" : "BT.601 (SD)");
        const int height = hd ? 720 : 486;
        const int texels = int(kInGamut.size());
        const int width = texels * 2;
        for (const Texel &texel : kInGamut) {
            for (int luma : {1, 3}) {
                const auto rgb = exactRgb(texel[std::size_t(luma)], texel[0], texel[2], hd, false);
                for (double v : rgb)
                    ASSERT_TRUE(v > -0.5 && v < 255.5) << "pattern outside the RGB cube";
            }
        }
        const std::vector<uint8_t> original = columns(kInGamut, height);
        const GLuint picture = makeTexture(texels, height, original.data());
        const TestFrameBuffer rgb = makeFrameBuffer(width, height, 1);
        manager.useShader(KVRShaderYuv2rgb, GL_TEXTURE_2D, picture);
        drawInto(rgb, width, height);

        // Packed 4:2:2: the original bytes, also when woven from two equal fields.
        const TestFrameBuffer packedTarget = makeFrameBuffer(texels, height, 1);
        manager.useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, rgb.textures[0]);
        drawInto(packedTarget, texels, height);
        EXPECT_LE(worstDifference(readAttachment(packedTarget, 0, texels, height), original), 2);
        manager.useShader(KVRShaderInterlace2yuv422, GL_TEXTURE_2D, rgb.textures[0], rgb.textures[0]);
        drawInto(packedTarget, texels, height);
        EXPECT_LE(worstDifference(readAttachment(packedTarget, 0, texels, height), original), 2);

        // Per pixel: Y' Cb Cr and the alpha.
        std::vector<uint8_t> perPixel;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const Texel &texel = kInGamut[std::size_t(x / 2)];
                perPixel.insert(perPixel.end(), {x % 2 == 0 ? texel[1] : texel[3], texel[0], texel[2], 255});
            }
        }
        const TestFrameBuffer pixelTarget = makeFrameBuffer(width, height, 1);
        manager.useShader(KVRShaderRgb2yuv, GL_TEXTURE_2D, rgb.textures[0]);
        drawInto(pixelTarget, width, height);
        EXPECT_LE(worstDifference(readAttachment(pixelTarget, 0, width, height), perPixel), 2);
        manager.useShader(KVRShaderInterlace2yuv, GL_TEXTURE_2D, rgb.textures[0], rgb.textures[0]);
        drawInto(pixelTarget, width, height);
        EXPECT_LE(worstDifference(readAttachment(pixelTarget, 0, width, height), perPixel), 2);
    }
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, PackingAveragesTheChromaOfEachPixelPair)
{
    KVRShaderManager manager;
    // Two pixels of different colours: Y' of each, Cb and Cr of their mean.
    const Rgba left{200, 40, 30, 255};
    const Rgba right{20, 60, 220, 255};
    std::vector<uint8_t> bytes;
    for (int y = 0; y < 2; ++y) {
        bytes.insert(bytes.end(), left.begin(), left.end());
        bytes.insert(bytes.end(), right.begin(), right.end());
    }
    const GLuint source = makeTexture(2, 2, bytes.data());
    const TestFrameBuffer target = makeFrameBuffer(1, 2, 1);
    manager.useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, source);
    drawInto(target, 1, 2);
    const std::vector<uint8_t> texel = readAttachment(target, 0, 1, 1);
    const auto a = exactYCbCr(left[0], left[1], left[2], false);
    const auto b = exactYCbCr(right[0], right[1], right[2], false);
    EXPECT_NEAR(texel[0], (a[1] + b[1]) / 2, 2.0) << "Cb";
    EXPECT_NEAR(texel[1], a[0], 2.0) << "Y0";
    EXPECT_NEAR(texel[2], (a[2] + b[2]) / 2, 2.0) << "Cr";
    EXPECT_NEAR(texel[3], b[0], 2.0) << "Y1";
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, FieldsAreWovenIntoAlternateLines)
{
    KVRShaderManager manager;
    const int width = 8;
    const int height = 6;
    const Rgba upper{230, 30, 40, 255};
    const Rgba lower{20, 200, 90, 128};
    const GLuint upperField = makeTexture(width, height, solid(upper, width, height).data());
    const GLuint lowerField = makeTexture(width, height, solid(lower, width, height).data());

    // RGBA: even rows (the top line first) from the upper field.
    const TestFrameBuffer target = makeFrameBuffer(width, height, 1);
    manager.useShader(KVRShaderInterlace, GL_TEXTURE_2D, upperField, lowerField);
    drawInto(target, width, height);
    const std::vector<uint8_t> woven = readAttachment(target, 0, width, height);
    EXPECT_EQ(worstFromColour(woven, width, 0, height - 1, 2, upper), 0);
    EXPECT_EQ(worstFromColour(woven, width, 1, height - 1, 2, lower), 0);

    // Per-pixel Y'CbCr with the alpha kept.
    const Texel upperCodes = packed(upper, false);
    const Texel lowerCodes = packed(lower, false);
    manager.useShader(KVRShaderInterlace2yuv, GL_TEXTURE_2D, upperField, lowerField);
    drawInto(target, width, height);
    const std::vector<uint8_t> yuv = readAttachment(target, 0, width, height);
    EXPECT_LE(worstFromColour(yuv, width, 0, height - 1, 2, {upperCodes[1], upperCodes[0], upperCodes[2], 255}), 1);
    EXPECT_LE(worstFromColour(yuv, width, 1, height - 1, 2, {lowerCodes[1], lowerCodes[0], lowerCodes[2], 128}), 1);

    // Packed 4:2:2.
    const TestFrameBuffer packedTarget = makeFrameBuffer(width / 2, height, 1);
    manager.useShader(KVRShaderInterlace2yuv422, GL_TEXTURE_2D, upperField, lowerField);
    drawInto(packedTarget, width / 2, height);
    const std::vector<uint8_t> packed422 = readAttachment(packedTarget, 0, width / 2, height);
    EXPECT_LE(worstFromColour(packed422, width / 2, 0, height - 1, 2, upperCodes), 1);
    EXPECT_LE(worstFromColour(packed422, width / 2, 1, height - 1, 2, lowerCodes), 1);
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, DeinterlacingSplitsTheFieldsAndKeepsTheirPlace)
{
    KVRShaderManager manager;
    const int width = 4;
    const int height = 6;
    // Even rows (top field) a ramp in red, odd rows (bottom field) flat.
    std::vector<uint8_t> frame;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.insert(frame.end(), {uint8_t(y % 2 == 0 ? 40 * y : 200), uint8_t(y % 2 == 0 ? 10 : 90), 0, 255});
    const GLuint interlaced = makeTexture(width, height, frame.data());
    const TestFrameBuffer fields = makeFrameBuffer(width, height, 2);
    manager.useShader(KVRShaderDeinterlace, GL_TEXTURE_2D, interlaced);
    drawInto(fields, width, height);
    const std::vector<uint8_t> top = readAttachment(fields, 0, width, height);
    const std::vector<uint8_t> bottom = readAttachment(fields, 1, width, height);
    for (int y = 0; y < height; ++y) {
        // The top field's missing lines lie between its own: 40 y, except
        // below the last line, which repeats it.
        const int red = y == height - 1 ? 40 * (y - 1) : 40 * y;
        for (int x = 0; x < width; ++x) {
            const uint8_t *t = &top[(std::size_t(y) * width + x) * 4];
            const uint8_t *b = &bottom[(std::size_t(y) * width + x) * 4];
            EXPECT_NEAR(t[0], red, 1) << "top field, row " << y;
            EXPECT_EQ(t[1], 10) << "top field, row " << y;
            EXPECT_EQ(b[0], 200) << "bottom field, row " << y;
            EXPECT_EQ(b[1], 90) << "bottom field, row " << y;
        }
    }

    // The top-field sources (built by hand: the manager keeps no program
    // for them) give the first output alone.
    GLuint vertex = 0;
    GLuint fragment = 0;
    manager.getVertexShader(&vertex, &fragment, KVRShaderDeinterlaceTop);
    const GLuint topOnly = gl()->glCreateProgram();
    gl()->glAttachShader(topOnly, vertex);
    gl()->glAttachShader(topOnly, fragment);
    gl()->glBindAttribLocation(topOnly, 0, "position");
    gl()->glLinkProgram(topOnly);
    gl()->glDeleteShader(vertex);
    gl()->glDeleteShader(fragment);
    manager.useShader(KVRShaderDeinterlaceTop, GL_TEXTURE_2D, interlaced);
    gl()->glUseProgram(topOnly);
    gl()->glUniform1i(gl()->glGetUniformLocation(topOnly, "interlacedTexture"), 0);
    drawInto(fields, width, height, {0});
    EXPECT_EQ(readAttachment(fields, 0, width, height), top);
    gl()->glUseProgram(0);
    gl()->glDeleteProgram(topOnly);

    // Two solid fields of a '2vuy' frame: each output one colour.
    const Rgba topColour{220, 60, 50, 255};
    const Rgba bottomColour{40, 80, 210, 255};
    const Texel topCodes = packed(topColour, false);
    const Texel bottomCodes = packed(bottomColour, false);
    const GLuint yuvFrame = makeTexture(width / 2, height, alternateLines(topCodes, bottomCodes, width / 2, height).data());
    manager.useShader(KVRShaderDeinterlace2rgb, GL_TEXTURE_2D, yuvFrame);
    drawInto(fields, width, height);
    EXPECT_LE(worstFromColour(readAttachment(fields, 0, width, height), width, 0, height - 1, 1,
                              rgbOfCodes(topCodes, false)),
              2);
    EXPECT_LE(worstFromColour(readAttachment(fields, 1, width, height), width, 0, height - 1, 1,
                              rgbOfCodes(bottomCodes, false)),
              2);
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, BlendsMergeTheTwoFields)
{
    KVRShaderManager manager;
    const int width = 4;
    const int height = 8;
    const Rgba a{200, 100, 40, 255};
    const Rgba b{40, 60, 180, 255};
    const GLuint rgbaFrame = makeTexture(width, height, alternateLines(a, b, width, height).data(), GL_RGBA,
                                         GL_UNSIGNED_BYTE, GL_LINEAR);
    const TestFrameBuffer target = makeFrameBuffer(width, height, 1);
    // Inner rows: a line and half of each neighbour, so both fields equally.
    for (uint64_t id : {KVRShaderDeinterlaceBlend, KVRShaderDeintBlur, KVRShaderBlur}) {
        manager.useShader(id, GL_TEXTURE_2D, rgbaFrame);
        drawInto(target, width, height);
        EXPECT_LE(worstFromColour(readAttachment(target, 0, width, height), width, 1, height - 2, 1, mean(a, b)), 1)
            << id;
    }
    gl()->glActiveTexture(GL_TEXTURE0);
    gl()->glBindTexture(GL_TEXTURE_2D, rgbaFrame);
    manager.useShader(KVRShaderDeinterlaceBlend3D, kIdentity, 1.0);
    drawItemInto(target, width, height);
    EXPECT_LE(worstFromColour(readAttachment(target, 0, width, height), width, 1, height - 2, 1, mean(a, b)), 1);

    // The '2vuy' blends mix the codes, then convert.
    const Texel aCodes = packed(a, false);
    const Texel bCodes = packed(b, false);
    Texel middle{};
    for (int c = 0; c < 4; ++c)
        middle[std::size_t(c)] = uint8_t((aCodes[std::size_t(c)] + bCodes[std::size_t(c)] + 1) / 2);
    const GLuint yuvFrame = makeTexture(width / 2, height, alternateLines(aCodes, bCodes, width / 2, height).data(),
                                        GL_RGBA, GL_UNSIGNED_BYTE, GL_LINEAR);
    manager.useShader(KVRShaderDeinterlace2rgbBlend, GL_TEXTURE_2D, yuvFrame);
    drawInto(target, width, height);
    EXPECT_LE(worstFromColour(readAttachment(target, 0, width, height), width, 1, height - 2, 1,
                              rgbOfCodes(middle, false)),
              2);
    gl()->glBindTexture(GL_TEXTURE_2D, yuvFrame);
    manager.useShader(KVRShaderDeinterlace2rgbBlend3D, kIdentity, 1.0);
    drawItemInto(target, width, height);
    EXPECT_LE(worstFromColour(readAttachment(target, 0, width, height), width, 1, height - 2, 1,
                              rgbOfCodes(middle, false)),
              2);

    // The preview's blur works on packed texels too: the lines' codes mixed.
    const TestFrameBuffer packedTarget = makeFrameBuffer(width / 2, height, 1);
    manager.useShader(KVRShaderDeintBlur, GL_TEXTURE_2D, yuvFrame);
    drawInto(packedTarget, width / 2, height);
    EXPECT_LE(worstFromColour(readAttachment(packedTarget, 0, width / 2, height), width / 2, 1, height - 2, 1, middle),
              1);
    gl()->glUseProgram(0);
}

TEST_F(ShaderTest, ItemProgramsDrawWithTheMatrixAndOpacity)
{
    KVRShaderManager manager;
    const int size = 8;
    const TestFrameBuffer target = makeFrameBuffer(size, size, 1);

    // A premultiplied texture at half opacity: every component halved.
    const Rgba colour{200, 100, 50, 250};
    const GLuint texture = makeTexture(size, size, solid(colour, size, size).data());
    gl()->glActiveTexture(GL_TEXTURE0);
    gl()->glBindTexture(GL_TEXTURE_2D, texture);
    manager.useShader(KVRShaderTexture, kIdentity, 0.5);
    drawItemInto(target, size, size);
    EXPECT_LE(worstFromColour(readAttachment(target, 0, size, size), size, 0, size - 1, 1, {100, 50, 25, 125}), 1);

    // The matrix places the quad: scaled by a half, it covers the middle.
    GLfloat half[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    manager.useShader(KVRShaderTexture, half, 1.0);
    drawItemInto(target, size, size);
    const std::vector<uint8_t> placed = readAttachment(target, 0, size, size);
    EXPECT_EQ(worstFromColour(placed, size, 2, 5, 1, {0, 0, 0, 0}) > 0, true);
    EXPECT_EQ(placed[(std::size_t(4) * size + 4) * 4 + 0], 200);
    EXPECT_EQ(placed[0], 0) << "outside the quad";

    // One layer of an array texture.
    GLuint array = 0;
    gl()->glGenTextures(1, &array);
    gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, array);
    gl()->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl()->glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    std::vector<uint8_t> layers = solid({10, 20, 30, 255}, size, size);
    const std::vector<uint8_t> second = solid({90, 180, 60, 255}, size, size);
    layers.insert(layers.end(), second.begin(), second.end());
    gl()->glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, size, size, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, layers.data());
    manager.useShader(KVRShaderTextureArray, kIdentity, 1.0, 1u);
    drawItemInto(target, size, size);
    EXPECT_EQ(worstFromColour(readAttachment(target, 0, size, size), size, 0, size - 1, 1, {90, 180, 60, 255}), 0);
    gl()->glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
    gl()->glDeleteTextures(1, &array);

    // Flat colour of the vertices (the 3-D quad's are opaque black), straight
    // alpha scaled by the opacity.
    manager.useShader(KVRShaderColor, kIdentity, 0.5);
    drawItemInto(target, size, size);
    EXPECT_LE(worstFromColour(readAttachment(target, 0, size, size), size, 0, size - 1, 1, {0, 0, 0, 128}), 1);

    // Instanced squares: corners per vertex, colour and centre per instance.
    const GLfloat corners[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
    const GLfloat instanceColour[] = {1, 0.5f, 0, 1};
    const GLfloat centres[] = {0.5f, 0.5f};
    GLuint vertexArray = 0;
    GLuint buffers[3] = {};
    gl()->glGenVertexArrays(1, &vertexArray);
    gl()->glBindVertexArray(vertexArray);
    gl()->glGenBuffers(3, buffers);
    const void *data[] = {corners, instanceColour, centres};
    const GLsizeiptr bytes[] = {sizeof(corners), sizeof(instanceColour), sizeof(centres)};
    const GLint components[] = {3, 4, 2};
    for (GLuint i = 0; i < 3; ++i) {
        gl()->glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        gl()->glBufferData(GL_ARRAY_BUFFER, bytes[i], data[i], GL_STATIC_DRAW);
        gl()->glEnableVertexAttribArray(i);
        gl()->glVertexAttribPointer(i, components[i], GL_FLOAT, GL_FALSE, 0, nullptr);
        gl()->glVertexAttribDivisor(i, i == 0 ? 0 : 1);
    }
    manager.useShader(KVRShaderInstanced, kIdentity);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, target.frameBuffer);
    gl()->glViewport(0, 0, size, size);
    gl()->glClearColor(0, 0, 0, 0);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    gl()->glDrawArraysInstanced(GL_TRIANGLE_FAN, 0, 4, 1);
    gl()->glBindVertexArray(0);
    const std::vector<uint8_t> squares = readAttachment(target, 0, size, size);
    EXPECT_EQ(worstFromColour(squares, size, 4, size - 1, 1, {0, 0, 0, 0}) > 0, true);
    const uint8_t *inside = &squares[(std::size_t(6) * size + 6) * 4];
    EXPECT_EQ(inside[0], 255);
    EXPECT_NEAR(inside[1], 128, 1);
    EXPECT_EQ(squares[(std::size_t(1) * size + 1) * 4 + 3], 0) << "only the square at its centre";
    gl()->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl()->glDeleteBuffers(3, buffers);
    gl()->glDeleteVertexArrays(1, &vertexArray);
    gl()->glUseProgram(0);
}

// Draws at the source's own size bind the 1:1 builds, which give what the
// general builds give at that size; other sizes keep the general builds.
TEST_F(ShaderTest, OneToOneDrawsMatchTheGeneralProgramsAndScaledDrawsKeepThem)
{
    KVRShaderManager manager;
    // Output width for a source width w: '2vuy' pictures are twice their
    // texture's width, packed outputs half their source's.
    enum class Width { Same, Double, Half };
    struct Case {
        uint64_t id;
        Width width;
        bool twoFields;
    };
    const Case cases[] = {
        {KVRShaderYuv2rgb, Width::Double, false},          {KVRShaderRgb2yuv, Width::Same, false},
        {KVRShaderRgb2yuv422, Width::Half, false},         {KVRShaderInterlace, Width::Same, true},
        {KVRShaderInterlace2yuv, Width::Same, true},       {KVRShaderInterlace2yuv422, Width::Half, true},
    };
    // Bytes that vary from pixel to pixel, so that a neighbour's value shows.
    auto noise = [](int width, int height, unsigned seed) {
        std::vector<uint8_t> bytes(std::size_t(width) * height * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = uint8_t(seed >> 16);
        }
        return bytes;
    };
    auto bind = [&](const Case &c, GLuint upper, GLuint lower) {
        if (c.twoFields)
            manager.useShader(c.id, GL_TEXTURE_2D, upper, lower);
        else
            manager.useShader(c.id, GL_TEXTURE_2D, upper);
    };
    for (const Case &c : cases) {
        ASSERT_NE(manager.oneToOneProgram(c.id), 0u) << c.id;
        // Heights on both sides of the SD/HD line.
        for (int height : {576, 578}) {
            SCOPED_TRACE(testing::Message() << "shader " << c.id << ", " << height << " lines");
            const int sourceWidth = 24;
            const int outputWidth = c.width == Width::Double ? 2 * sourceWidth
                                    : c.width == Width::Half ? sourceWidth / 2
                                                             : sourceWidth;
            const GLuint upper = makeTexture(sourceWidth, height, noise(sourceWidth, height, 7).data(), GL_RGBA,
                                             GL_UNSIGNED_BYTE, GL_LINEAR);
            const GLuint lower = makeTexture(sourceWidth, height, noise(sourceWidth, height, 11).data(), GL_RGBA,
                                             GL_UNSIGNED_BYTE, GL_LINEAR);
            const TestFrameBuffer target = makeFrameBuffer(outputWidth, height, 1);

            // The viewport set first, at the source's size: the 1:1 build.
            gl()->glViewport(0, 0, outputWidth, height);
            bind(c, upper, lower);
            EXPECT_EQ(currentProgram(gl()), GLint(manager.oneToOneProgram(c.id)));
            drawInto(target, outputWidth, height);
            const std::vector<uint8_t> direct = readAttachment(target, 0, outputWidth, height);

            // Another viewport when binding: the general build, drawn at the
            // same size.
            gl()->glViewport(0, 0, outputWidth + 2, height);
            bind(c, upper, lower);
            EXPECT_EQ(currentProgram(gl()), GLint(manager.program(c.id)));
            drawInto(target, outputWidth, height);
            EXPECT_LE(worstDifference(direct, readAttachment(target, 0, outputWidth, height)), 1);
        }
    }

    // Packing an odd width: the last texel's second pixel does not exist,
    // which only the general build handles.
    const GLuint odd = makeTexture(7, 4, noise(7, 4, 3).data());
    gl()->glViewport(0, 0, 4, 4);
    manager.useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, odd);
    EXPECT_EQ(currentProgram(gl()), GLint(manager.program(KVRShaderRgb2yuv422)));
    // Fields of different sizes are not drawn 1:1 either.
    const GLuint other = makeTexture(8, 4, noise(8, 4, 5).data());
    const GLuint field = makeTexture(8, 6, noise(8, 6, 9).data());
    gl()->glViewport(0, 0, 8, 4);
    manager.useShader(KVRShaderInterlace, GL_TEXTURE_2D, other, field);
    EXPECT_EQ(currentProgram(gl()), GLint(manager.program(KVRShaderInterlace)));
    // Ids without a 1:1 build have none.
    EXPECT_EQ(manager.oneToOneProgram(KVRShaderDeinterlace2rgbBlend), 0u);
    EXPECT_EQ(manager.oneToOneProgram(KVRShaderTexture), 0u);
    gl()->glUseProgram(0);
}

// The '2vuy' item program's 1:1 build, bound by the caller for a picture
// placed pixel for pixel, draws what the general build draws there: at both
// sides of the SD/HD line, opaque and at half opacity.
TEST_F(ShaderTest, YuvItemDrawnPixelForPixelMatchesTheGeneralItemProgram)
{
    KVRShaderManager manager;
    ASSERT_NE(manager.oneToOneProgram(KVRShaderYuv2rgb3D), 0u);
    auto noise = [](int width, int height, unsigned seed) {
        std::vector<uint8_t> bytes(std::size_t(width) * height * 4);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = uint8_t(seed >> 16);
        }
        return bytes;
    };
    const int texels = 24;
    for (int height : {576, 578}) {
        const GLuint picture = makeTexture(texels, height, noise(texels, height, 13).data(), GL_RGBA,
                                           GL_UNSIGNED_BYTE, GL_LINEAR);
        const TestFrameBuffer target = makeFrameBuffer(2 * texels, height, 1);
        for (double opacity : {1.0, 0.5}) {
            SCOPED_TRACE(testing::Message() << height << " lines, opacity " << opacity);
            gl()->glActiveTexture(GL_TEXTURE0);
            gl()->glBindTexture(GL_TEXTURE_2D, picture);
            ASSERT_TRUE(manager.useShaderPixelForPixel(KVRShaderYuv2rgb3D, kIdentity, opacity));
            EXPECT_EQ(currentProgram(gl()), GLint(manager.oneToOneProgram(KVRShaderYuv2rgb3D)));
            drawItemInto(target, 2 * texels, height);
            const std::vector<uint8_t> direct = readAttachment(target, 0, 2 * texels, height);

            gl()->glBindTexture(GL_TEXTURE_2D, picture);
            manager.useShader(KVRShaderYuv2rgb3D, kIdentity, opacity);
            EXPECT_EQ(currentProgram(gl()), GLint(manager.program(KVRShaderYuv2rgb3D)));
            drawItemInto(target, 2 * texels, height);
            EXPECT_LE(worstDifference(direct, readAttachment(target, 0, 2 * texels, height)), 1);
        }
    }

    // Nothing bound for an id without such a build, nor without a picture:
    // the caller then binds the general build.
    gl()->glUseProgram(0);
    EXPECT_FALSE(manager.useShaderPixelForPixel(KVRShaderTexture, kIdentity, 1.0));
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_FALSE(manager.useShaderPixelForPixel(KVRShaderYuv2rgb3D, kIdentity, 1.0));
    EXPECT_EQ(currentProgram(gl()), 0);
}

// Which placements put each picture pixel on one target pixel: a whole-pixel
// move or a mirror keeps it, anything that scales, shifts by a fraction,
// crops or adds perspective does not.
TEST(ShaderPlacement, OnlyWholePixelPlacementsAtThePicturesOwnSizeArePixelForPixel)
{
    // Item units are target pixels: this matrix maps (0, 0)-(width, height)
    // onto the whole viewport, as the graphic context's projection does.
    auto projection = [](double width, double height) {
        std::array<GLfloat, 16> m{};
        m[0] = GLfloat(2.0 / width);
        m[5] = GLfloat(2.0 / height);
        m[10] = 1;
        m[12] = -1;
        m[13] = -1;
        m[15] = 1;
        return m;
    };
    struct Case {
        const char *what;
        double x, y, width, height;       // the quad, in target pixels
        double s0, t0, s1, t1;            // texture coordinates at its corners
        GLint viewport[4];
        bool perspective;
        bool expected;
    };
    const int pictureWidth = 16;
    const int pictureHeight = 8;
    const Case cases[] = {
        {"over the whole target", 0, 0, 16, 8, 0, 0, 1, 1, {0, 0, 16, 8}, false, true},
        {"moved by whole pixels", 3, 2, 16, 8, 0, 0, 1, 1, {0, 0, 32, 16}, false, true},
        {"upside down", 0, 0, 16, 8, 0, 1, 1, 0, {0, 0, 16, 8}, false, true},
        {"mirrored", 4, 0, 16, 8, 1, 0, 0, 1, {0, 0, 32, 8}, false, true},
        {"in a viewport that does not start at 0", 0, 0, 16, 8, 0, 0, 1, 1, {10, 6, 16, 8}, false, true},
        {"moved by half a pixel", 0.5, 0, 16, 8, 0, 0, 1, 1, {0, 0, 32, 8}, false, false},
        {"half its size", 0, 0, 8, 4, 0, 0, 1, 1, {0, 0, 16, 8}, false, false},
        {"twice its size", 0, 0, 32, 16, 0, 0, 1, 1, {0, 0, 32, 16}, false, false},
        {"stretched in one direction only", 0, 0, 16, 16, 0, 0, 1, 1, {0, 0, 16, 16}, false, false},
        {"cropped", 0, 0, 16, 8, 0, 0, 0.5, 1, {0, 0, 16, 8}, false, false},
        {"in perspective", 0, 0, 16, 8, 0, 0, 1, 1, {0, 0, 16, 8}, true, false},
        {"a point", 4, 4, 0, 0, 0, 0, 0, 0, {0, 0, 16, 8}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::array<GLfloat, 16> matrix = projection(c.viewport[2], c.viewport[3]);
        const float positions[4][3] = {{float(c.x), float(c.y), 0},
                                       {float(c.x + c.width), float(c.y), 0},
                                       {float(c.x + c.width), float(c.y + c.height), 0},
                                       {float(c.x), float(c.y + c.height), 0}};
        const float coordinates[4][2] = {{float(c.s0), float(c.t0)},
                                         {float(c.s1), float(c.t0)},
                                         {float(c.s1), float(c.t1)},
                                         {float(c.s0), float(c.t1)}};
        if (c.perspective)
            matrix[7] = 0.01f; // w grows with y
        EXPECT_EQ(KVRShaderManager::isPixelForPixel(matrix.data(), c.viewport, positions, coordinates, 4,
                                                    pictureWidth, pictureHeight),
                  c.expected);
    }
}
