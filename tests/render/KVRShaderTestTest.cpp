// The developer's shader self-test against its known patterns.

#include "ShaderTestSupport.h"

#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/KVRShaderTest.h"
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <memory>
#include <string>

using vantelo::test::exactRgb;
using vantelo::test::exactYCbCr;
using vantelo::test::ShaderTest;

namespace {

using Rgba = std::array<uint8_t, 4>;

// '2vuy' bytes (Cb Y0 Cr Y1 a texel) of RGB pixels, SD, chroma of each pair
// averaged, unrounded.
std::vector<double> packedModel(const std::vector<Rgba> &pixels)
{
    // Pixels are taken in pairs along the array, so the image width must be even or a pair would
    // straddle two rows. A last pixel without a partner is dropped by the i + 1 test.
    std::vector<double> bytes;
    for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
        const auto a = exactYCbCr(pixels[i][0], pixels[i][1], pixels[i][2], false);
        const auto b = exactYCbCr(pixels[i + 1][0], pixels[i + 1][1], pixels[i + 1][2], false);
        // exactYCbCr returns luma first, then Cb and Cr. Each pixel keeps its own luma while the
        // pair shares the mean of its chroma, so two pixels become four bytes.
        bytes.insert(bytes.end(), {(a[1] + b[1]) / 2, a[0], (a[2] + b[2]) / 2, b[0]});
    }
    return bytes;
}

// Gives the largest absolute difference over the length of expected, and 0 when that is empty. The
// actual data must be at least that long; bytes past it are not looked at, which lets callers
// check just the filled part of a buffer.
double worst(const uint8_t *actual, const std::vector<double> &expected)
{
    double error = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        error = std::max(error, std::abs(actual[i] - expected[i]));
    return error;
}

// The count is in bytes, not pixels, and the colour repeats every four bytes. A count of 0 passes,
// so a caller that needs data must check the size itself.
bool allBytesAre(const uint8_t *bytes, std::size_t count, const Rgba &colour)
{
    for (std::size_t i = 0; i < count; ++i)
        if (bytes[i] != colour[i % 4])
            return false;
    return true;
}

// Each test makes its own KVRShaderTest rather than SetUp, because constructing it already draws
// and prints, and the first test captures that output. Tests that need an image then call
// supply().
class SelfTest : public ShaderTest
{
protected:
    void SetUp() override
    {
        ShaderTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this test the
        // set-up would go on after the failure.
        if (HasFatalFailure())
            return;
        KVRShaderManager::resetShaderManager();
    }
    void TearDown() override
    {
        // The self-test was built on the fixture's context, so it goes first, before the shader
        // manager is reset and the base fixture is torn down.
        selfTest.reset();
        KVRShaderManager::resetShaderManager();
        ShaderTest::TearDown();
    }

    // The test size, the source image and both frame buffers, as the
    // developer supplies them.
    void supply(int width, int height, const std::vector<uint8_t> &image)
    {
        selfTest->setImageSize(QSize(width, height));
        selfTest->setFirstTexture(makeTexture(width, height, image.data()), GL_TEXTURE_2D);
        GLuint frameBuffer = 0;
        GLuint textures[3] = {};
        KVROpenGLUtility::createFrameBufferForTextureWithSize(QSizeF(width, height), 3, platform::kPixelFormat32RGBA,
                                                              &frameBuffer, textures);
        selfTest->setTestFrameBuffer(frameBuffer, {textures[0], textures[1], textures[2]});
        GLuint frameBuffer2 = 0;
        GLuint textures2[3] = {};
        KVROpenGLUtility::createFrameBufferForTextureWithSize(QSizeF(KVRShaderTest::kSecondFrameBufferSize), 3,
                                                              platform::kPixelFormat32RGBA, &frameBuffer2, textures2);
        selfTest->setTestFrameBuffer2(frameBuffer2, {textures2[0], textures2[1], textures2[2]});
        // The size is written out here but comes from kSecondFrameBufferSize above; the two must
        // agree, since the tests read this frame buffer back as 1920 x 1080.
        second = {frameBuffer2, {textures2[0], textures2[1], textures2[2]}, 1920, 1080};
        first = {frameBuffer, {textures[0], textures[1], textures[2]}, width, height};
        for (GLuint texture : textures)
            texturesToDelete.push_back(texture);
        for (GLuint texture : textures2)
            texturesToDelete.push_back(texture);
        frameBuffersToDelete.push_back(frameBuffer);
        frameBuffersToDelete.push_back(frameBuffer2);
        // Ends with the default frame buffer bound, so that no test depends on which of the two
        // was created last.
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void clearFirstFrameBuffer(const Rgba &colour)
    {
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, first.frameBuffer);
        // The frame buffer has three colour attachments; choosing the first keeps the clear away
        // from the other two.
        gl()->glDrawBuffer(GL_COLOR_ATTACHMENT0);
        gl()->glViewport(0, 0, first.width, first.height);
        // Dividing by 255 makes the 8-bit target store the same byte again: 10 becomes 10 / 255
        // and is stored as 10.
        gl()->glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, colour[3] / 255.0f);
        gl()->glClear(GL_COLOR_BUFFER_BIT);
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    std::unique_ptr<KVRShaderTest> selfTest;
    // Both records are filled by supply() and describe nothing usable before it has run.
    vantelo::test::TestFrameBuffer first;
    vantelo::test::TestFrameBuffer second;
};

} // namespace

// The constructor runs the 4:2:2 to RGB to 4:2:2 round trip by itself, so its results are read
// without calling a test method first. The RGB step is in secondReadBack() and the repacked step
// in readBack().
TEST_F(SelfTest, BuiltInPatternsGoThroughTheConversionsAndBack)
{
    testing::internal::CaptureStderr();
    selfTest = std::make_unique<KVRShaderTest>(context.get());
    std::string console = testing::internal::GetCapturedStderr();
    for (const char *line : {"Create FBO previous version\n", "yuvTexture from yuvBuffer ",
                             "rgbaTexture from glGetTexImage RGBA ", "drawing using RGBA 2 YUV 422 shader into "})
        EXPECT_NE(console.find(line), std::string::npos) << line << " in\n" << console;

    // 0x19ab3182ab10bcf2 in memory: two '2vuy' texels, four pixels.
    const uint8_t pattern[8] = {0xf2, 0xbc, 0x10, 0xab, 0x82, 0x31, 0xab, 0x19};
    const std::vector<uint8_t> &rgb = selfTest->secondReadBack();
    // An assertion that stops the test, because the loop below indexes the bytes directly. Four
    // RGBA pixels make 16 bytes.
    ASSERT_EQ(rgb.size(), 16u);
    std::vector<Rgba> pixels;
    for (int x = 0; x < 4; ++x) {
        // Pixels 0 and 1 share the first texel, 2 and 3 the second. For x = 1 the luma is
        // texel[3], 0xab, with the same chroma bytes, 0xf2 and 0x10, as for x = 0.
        const uint8_t *texel = &pattern[(x / 2) * 4];
        const auto exact = exactRgb(x % 2 == 0 ? texel[1] : texel[3], texel[0], texel[2], false);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[std::size_t(x * 4 + c)], exact[std::size_t(c)], 2.0) << "pixel " << x << " component " << c;
        EXPECT_EQ(rgb[std::size_t(x * 4 + 3)], 255);
        // The way back is modelled from the pixels actually read, not from the exact ones, so the
        // error of the first conversion is not counted again in the second.
        pixels.push_back({rgb[std::size_t(x * 4)], rgb[std::size_t(x * 4 + 1)], rgb[std::size_t(x * 4 + 2)], 255});
    }
    // Back to 4:2:2 in the first two texels of the 8 x 1 target; the rest
    // stays cleared.
    const std::vector<uint8_t> &yuv = selfTest->readBack();
    // The 8 x 1 RGBA target gives 32 bytes. Four pixels fill 8 of them, which leaves the 24
    // checked for zero.
    ASSERT_EQ(yuv.size(), 32u);
    EXPECT_LE(worst(yuv.data(), packedModel(pixels)), 2.0);
    EXPECT_TRUE(allBytesAre(yuv.data() + 8, 24, {0, 0, 0, 0}));
    // Both texels hold colours outside the RGB cube, so the codes that come
    // back are those of the clamped colours, not the pattern's.
    EXPECT_GT(std::abs(int(yuv[7]) - int(pattern[7])), 2);

    // 16 bytes 00 11 ... ff as BGRA pixels, packed, read back as BGRA
    // (Cr Y0 Cb Y1 in memory).
    testing::internal::CaptureStderr();
    // This run replaces the contents of both read-back buffers, so everything about the
    // constructor's pattern has to be checked before it.
    selfTest->rgba2yuv422();
    console = testing::internal::GetCapturedStderr();
    for (const char *line : {"RGBA Texture ", "FBO Texture ", "drawing using RGBA 2 YUV 422 shader into "})
        EXPECT_NE(console.find(line), std::string::npos) << line << " in\n" << console;
    EXPECT_EQ(console.substr(console.size() - 2), "f\n");
    // Pixel 1 is the bytes 44 55 66 77 in BGRA order, so red is 0x66, green 0x55 and blue 0x44.
    // The 255 is a filler: packedModel does not use alpha.
    std::vector<Rgba> source;
    for (int i = 0; i < 4; ++i)
        source.push_back({uint8_t(0x44 * i + 0x22), uint8_t(0x44 * i + 0x11), uint8_t(0x44 * i), 255});
    std::vector<double> expected = packedModel(source);
    // Reading as BGRA exchanges the first and third byte of each texel, which turns the model's Cb
    // Y0 Cr Y1 into Cr Y0 Cb Y1. The luma bytes stay where they are.
    for (std::size_t t = 0; t < expected.size(); t += 4)
        std::swap(expected[t], expected[t + 2]);
    const std::vector<uint8_t> &bgra = selfTest->readBack();
    ASSERT_EQ(bgra.size(), 16u);
    EXPECT_LE(worst(bgra.data(), expected), 2.0);
    EXPECT_TRUE(allBytesAre(bgra.data() + 8, 8, {0, 0, 0, 0}));
    // The source, unchanged: RGBA order of the BGRA bytes given.
    const std::vector<uint8_t> &sourceBytes = selfTest->secondReadBack();
    ASSERT_EQ(sourceBytes.size(), 16u);
    for (int i = 0; i < 4; ++i) {
        const uint8_t *p = &sourceBytes[std::size_t(i * 4)];
        EXPECT_EQ(p[0], 0x44 * i + 0x22);
        EXPECT_EQ(p[1], 0x44 * i + 0x11);
        EXPECT_EQ(p[2], 0x44 * i);
        EXPECT_EQ(p[3], 0x44 * i + 0x33);
    }
}

// The steps share one self-test and one first frame buffer, and each overwrites the buffers of the
// step before, so every result is checked before the next call.
TEST_F(SelfTest, ConversionTestsOfTheDevelopersImage)
{
    selfTest = std::make_unique<KVRShaderTest>(context.get());
    const int width = 64;
    const int height = 36;
    // A picture whose pixels all differ, inside the cube.
    std::vector<uint8_t> image;
    std::vector<Rgba> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red tells the columns apart and green the rows. No value wraps in a byte: red ends
            // at 166, green at 170, and blue falls no lower than 102.
            const Rgba p{uint8_t(40 + 2 * x), uint8_t(30 + 4 * y), uint8_t(200 - x - y), 255};
            pixels.push_back(p);
            image.insert(image.end(), p.begin(), p.end());
        }
    }
    supply(width, height, image);

    // RGB to 4:2:2 into rgbaBuffer (half the width) and the '2vuy' texture.
    selfTest->testRGB2YUV422();
    const std::vector<double> packed = packedModel(pixels);
    // The buffer has room for full-width RGBA, 9216 bytes, but packing halves the width, so the
    // model covers just the first 4608.
    ASSERT_EQ(selfTest->rgbaBuffer().size(), std::size_t(width * height * 4));
    EXPECT_LE(worst(selfTest->rgbaBuffer().data(), packed), 2.0);
    ASSERT_NE(selfTest->yuvTextureID(), 0u);
    // Half the width, because one texel carries two pixels. The comparison with rgbaBuffer is
    // exact, without a tolerance, and ends with the texture's 4608 bytes.
    const std::vector<uint8_t> yuvTexture = readTexture(selfTest->yuvTextureID(), width / 2, height);
    EXPECT_TRUE(std::equal(yuvTexture.begin(), yuvTexture.end(), selfTest->rgbaBuffer().begin()));

    // '2vuy' 0x3fcc3fc1 to RGB and on to per-pixel Y'CbCr.
    testing::internal::CaptureStderr();
    selfTest->testYUV422();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test finished\n");
    {
        // In memory the word is c1 3f cc 3f, that is Cb, Y0, Cr, Y1. Both lumas are equal, so
        // every pixel of the picture has the same colour.
        const auto rgb = exactRgb(0x3f, 0xc1, 0xcc, false);
        // Rounding stands for the whole 8-bit codes that the RGB picture holds between the two
        // conversions.
        const auto ycc = exactYCbCr(std::round(rgb[0]), std::round(rgb[1]), std::round(rgb[2]), false);
        const std::vector<uint8_t> &codes = selfTest->readBack();
        ASSERT_EQ(codes.size(), std::size_t(width * height * 4));
        std::vector<double> expected;
        for (int i = 0; i < width * height; ++i)
            expected.insert(expected.end(), {ycc[0], ycc[1], ycc[2], 255.0});
        EXPECT_LE(worst(codes.data(), expected), 2.0);
        // Here only the first half-width times height texels of rgbaBuffer are compared. With one
        // colour everywhere, cutting the model short is enough to match them.
        expected.resize(std::size_t(width / 2 * height * 4));
        EXPECT_LE(worst(selfTest->rgbaBuffer().data(), expected), 2.0);
    }

    // 0x60187025 taken as RGBA (25 70 18, alpha 60) to per-pixel Y'CbCr.
    testing::internal::CaptureStderr();
    selfTest->firsttestYUV422();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "test finished\n");
    {
        // The conversion leaves alpha alone, so 0x60 is expected in the fourth byte instead of
        // 255.
        const auto ycc = exactYCbCr(0x25, 0x70, 0x18, false);
        std::vector<double> expected;
        for (int i = 0; i < width * height; ++i)
            expected.insert(expected.end(), {ycc[0], ycc[1], ycc[2], double(0x60)});
        EXPECT_LE(worst(selfTest->readBack().data(), expected), 2.0);
    }

    // YUV to RGB, then RGB to YUV of the source over it: the source's
    // per-pixel Y'CbCr is what stays.
    selfTest->testYUV2RGB();
    {
        // Read from the frame buffer itself. Chroma is compared for each pixel on its own, so the
        // pair averaging of packedModel must not be used here.
        const std::vector<uint8_t> result = readAttachment(first, 0, width, height);
        std::vector<double> expected;
        for (const Rgba &p : pixels) {
            const auto ycc = exactYCbCr(p[0], p[1], p[2], false);
            expected.insert(expected.end(), {ycc[0], ycc[1], ycc[2], 255.0});
        }
        EXPECT_LE(worst(result.data(), expected), 2.0);
    }
}

// Each field is one solid colour, so enlarging it cannot change its values, and the expected
// picture needs no model of the scaling.
TEST_F(SelfTest, FieldTestsSwapTheFieldsOfTheDevelopersImage)
{
    selfTest = std::make_unique<KVRShaderTest>(context.get());
    const int width = 64;
    const int height = 36;
    const Rgba a{220, 40, 30, 255};
    const Rgba b{30, 90, 210, 255};
    std::vector<uint8_t> interlaced;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            interlaced.insert(interlaced.end(), (y % 2 == 0 ? a : b).begin(), (y % 2 == 0 ? a : b).end());
    supply(width, height, interlaced);

    // Split into a top (a) and a bottom (b) frame, blown up to 1920 x 1080,
    // woven again with the bottom field's frame as the upper field.
    selfTest->testDeinterlacing();
    const std::vector<uint8_t> woven = readAttachment(second, 2, 1920, 1080);
    // Samples the first rows, the middle and the last rows, at both edges and the centre.
    // Neighbouring rows are taken in pairs so that a swapped or repeated field shows.
    for (int y : {0, 1, 2, 3, 540, 541, 1078, 1079}) {
        for (int x : {0, 960, 1919}) {
            const uint8_t *p = &woven[(std::size_t(y) * 1920 + x) * 4];
            // The source has a on its even rows; after the swap row 0 must be b and row 1 must be
            // a.
            const Rgba &colour = y % 2 == 0 ? b : a;
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(p[c], colour[std::size_t(c)], 1) << "row " << y << " column " << x;
        }
    }

    // The blur merges the lines.
    selfTest->testBlur();
    const std::vector<uint8_t> blurred = readAttachment(first, 0, width, height);
    // Row 10, column 10 lies away from the picture's edges. Equal shares of both lines give (220 +
    // 30) / 2 = 125 for red, 65 for green and 120 for blue.
    const uint8_t *middle = &blurred[(std::size_t(10) * width + 10) * 4];
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(middle[c], (a[std::size_t(c)] + b[std::size_t(c)]) / 2.0, 1.0);
}

TEST_F(SelfTest, TheReadBackRingMapsTheBufferFilledTwoReadsEarlier)
{
    selfTest = std::make_unique<KVRShaderTest>(context.get());
    // A small test image: reads must keep to its size.
    const int width = 24;
    const int height = 10;
    supply(width, height, std::vector<uint8_t>(std::size_t(width * height * 4), 0x80));
    const std::size_t bytes = std::size_t(width * height * 4);

    selfTest->pboInit();
    EXPECT_EQ(selfTest->deviceToDevicePBOIndex(), 0);
    EXPECT_EQ(selfTest->deviceToCPUPBOIndex(), 1);
    // A copy, so that the first two reads can be shown to leave the buffer as it was.
    const std::vector<uint8_t> before = selfTest->rgbaBuffer();
    const Rgba colours[] = {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160}};
    // Read n fills buffer n % 3 and maps buffer (n + 1) % 3. Read 2 therefore maps buffer 0, which
    // read 0 filled, and yields colours[0]; read 3 yields colours[1]. Each read gets its own
    // colour so that a wrong delay cannot pass.
    for (int read = 0; read < 4; ++read) {
        clearFirstFrameBuffer(colours[read]);
        selfTest->pboRead();
        EXPECT_EQ(selfTest->deviceToDevicePBOIndex(), (read + 1) % 3);
        EXPECT_EQ(selfTest->deviceToCPUPBOIndex(), (read + 2) % 3);
        EXPECT_EQ(selfTest->readCount(), read + 1);
        if (read < 2)
            EXPECT_EQ(selfTest->rgbaBuffer(), before) << "read " << read << " copies nothing";
        else
            EXPECT_TRUE(allBytesAre(selfTest->rgbaBuffer().data(), bytes, colours[read - 2])) << "read " << read;
    }

    clearFirstFrameBuffer({1, 2, 3, 4});
    // The direct read has no delay: the colour just cleared must arrive at once.
    selfTest->using_glReadPixels();
    EXPECT_TRUE(allBytesAre(selfTest->rgbaBuffer().data(), bytes, {1, 2, 3, 4}));
}

TEST_F(SelfTest, ThePixelBufferTestCountsItsFramesForThreeSeconds)
{
    selfTest = std::make_unique<KVRShaderTest>(context.get());
    const int width = 32;
    const int height = 16;
    supply(width, height, std::vector<uint8_t>(std::size_t(width * height * 4), 0x60));
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    selfTest->testPBO();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const QString console = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_GE(elapsed, std::chrono::seconds(3));
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^FPS : (\\d+\\.\\d{6}) fps\\n$")).match(console);
    ASSERT_TRUE(match.hasMatch()) << console.toStdString();
    // Six decimals are enough to get the frame count back: 100 frames print as 33.333333, three
    // times that is 99.999999, which rounds to 100, and 101 reads are expected.
    const double framesPerSecond = match.captured(1).toDouble();
    EXPECT_GT(framesPerSecond, 0.0);
    // Every iteration read once, plus the last read.
    EXPECT_EQ(selfTest->readCount(), int(std::lround(framesPerSecond * 3)) + 1);
    // The blurred solid image came back through the ring.
    EXPECT_TRUE(allBytesAre(selfTest->rgbaBuffer().data(), std::size_t(width * height * 4), {0x60, 0x60, 0x60, 0x60}));
}

TEST_F(SelfTest, TestsWithoutTheDevelopersImageSaySoAndDrawNothing)
{
    // No supply() here. The constructor's own patterns must leave rgbaBuffer empty, which the last
    // check relies on.
    selfTest = std::make_unique<KVRShaderTest>(context.get());
    testing::internal::CaptureStderr();
    selfTest->testBlur();
    selfTest->testPBO();
    selfTest->using_glReadPixels();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("testBlur: set the test image size and frame buffers first"), std::string::npos) << console;
    EXPECT_NE(console.find("testPBO: set the test image size and frame buffers first"), std::string::npos);
    EXPECT_TRUE(selfTest->rgbaBuffer().empty());
}
