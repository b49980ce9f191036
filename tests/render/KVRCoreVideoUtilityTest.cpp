/*
 * Follows pixel buffers from a pool into shared memory and on to a GL texture. A pool is made for
 * one format and size, its buffers are written through their base address, and the same memory is
 * then mapped again by surface ID or uploaded by a texture that refers to the buffer. Rows may be
 * longer than their pixels, so each step has to use the buffer's own row length. Two tables pin
 * the result texts and the bytes per pixel, and the upload test alone needs the GL fixture.
 */
#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVRCoreVideoUtility.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "platform/MappedSurface.h"
#include "platform/SurfaceRegistry.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::PixelBufferResult;
using vantelo::test::GLContextTest;

TEST(PixelBufferPools, BuffersOfAGlobalPoolAreSharedMemoryOthersCanMapByID)
{
    // Starts as Error, so that Success can only come from the call.
    PixelBufferResult result = PixelBufferResult::Error;
    auto pool = KVRCoreVideoUtility::createPixelBufferPoolWithFormat(platform::kPixelFormat422YpCbCr8,
                                                                     QSizeF(1920, 1080), true, &result);
    ASSERT_TRUE(pool);
    EXPECT_EQ(result, PixelBufferResult::Success);
    auto buffer = pool->createPixelBuffer(&result);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormat(), platform::kPixelFormat422YpCbCr8);
    EXPECT_EQ(buffer->width(), 1920);
    EXPECT_EQ(buffer->height(), 1080);
    // 1920 pixels of 2 bytes make 3840; the pool may pad beyond that, so rows are addressed by
    // bytesPerRow.
    EXPECT_GE(buffer->bytesPerRow(), 3840u);
    ASSERT_TRUE(buffer->hasSurface());
    ASSERT_NE(buffer->surfaceID(), 0u);

    // What is written into the buffer is what a mapping by the ID reads.
    for (size_t row = 0; row < 1080; ++row)
        std::memset(buffer->baseAddress() + row * buffer->bytesPerRow(), int(row & 0xFF), 3840);
    QString error;
    auto mapped = platform::MappedSurface::open(platform::SurfaceRegistry::instance().socketPath(),
                                                buffer->surfaceID(), &error);
    ASSERT_TRUE(mapped) << error.toStdString();
    // Rows 0, 1, 255 and 1079 hold 0, 1, 255 and 55 (1079 - 1024). The mapping's own row length is
    // used for the offset, and byte 100 lies well inside the 3840 bytes written.
    for (int row : {0, 1, 255, 1079})
        EXPECT_EQ(mapped->baseAddressOfPlane(0)[size_t(row) * mapped->bytesPerRowOfPlane(0) + 100], row & 0xFF);

    // Not global: shared memory all the same, but no ID.
    auto local = KVRCoreVideoUtility::createPixelBufferPoolWithFormat(platform::kPixelFormat32BGRA, QSizeF(64.7, 32),
                                                                      false, &result);
    ASSERT_TRUE(local);
    auto localBuffer = local->createPixelBuffer();
    ASSERT_TRUE(localBuffer);
    EXPECT_TRUE(localBuffer->hasSurface());
    // An ID of 0 stands for none, while hasSurface still tells that the memory is shared.
    EXPECT_EQ(localBuffer->surfaceID(), 0u);
    EXPECT_EQ(localBuffer->width(), 64) << "whole pixels of the size";

    // A format no buffer can have: no pool, and the reason.
    EXPECT_FALSE(KVRCoreVideoUtility::createPixelBufferPoolWithFormat(platform::FourCC("zzzz"), QSizeF(16, 16), false,
                                                                      &result));
    // The same variable served the pools made above, so a code other than Success shows that the
    // failing call writes its reason.
    EXPECT_NE(result, PixelBufferResult::Success);
    EXPECT_NE(KVRCoreVideoUtility::stringFromCVReturn(result), QStringLiteral("Success"));
}

TEST(PixelBufferPools, ResultCodesHaveTheirTexts)
{
    // Codes without a name, whether outside the range (1) or in a gap within it (-6663), get a
    // text that carries the number.
    const std::pair<int32_t, const char *> cases[] = {
        {0, "Success"},
        {-6660, "Error || First"},
        {-6661, "InvalidArgument"},
        {-6662, "AllocationFailed"},
        {-6670, "InvalidDisplay"},
        {-6671, "DisplayLinkAlreadyRunning"},
        {-6672, "DisplayLinkNotRunning"},
        {-6673, "DisplayLinkCallbacksNotSet"},
        {-6680, "InvalidPixelFormat"},
        {-6681, "InvalidSize"},
        {-6682, "InvalidPixelBufferAttributes"},
        {-6683, "PixelBufferNotOpenGLCompatible"},
        {-6689, "WouldExceedAllocationThreshold"},
        {-6690, "PoolAllocationFailed"},
        {-6691, "InvalidPoolAttributes"},
        {-6699, "Last"},
        {1, "Missing return code (1)"},
        {-6663, "Missing return code (-6663)"},
    };
    for (const auto &[code, text] : cases)
        EXPECT_EQ(KVRCoreVideoUtility::stringFromCVReturn(code), QString::fromLatin1(text)) << code;
    EXPECT_EQ(KVRCoreVideoUtility::stringFromCVReturn(PixelBufferResult::WouldExceedAllocationThreshold),
              QStringLiteral("WouldExceedAllocationThreshold"));
}

TEST(PixelBufferPools, BytesPerPixelOfEachFormat)
{
    // The 4:2:2 format counts 2 bytes because two neighbouring pixels share one 4-byte group.
    const std::pair<platform::FourCC, int> cases[] = {
        {platform::FourCC(24u), 3},
        {platform::FourCC("24BG"), 3},
        {platform::kPixelFormat32ARGB, 4},
        {platform::FourCC("ABGR"), 4},
        {platform::kPixelFormat32BGRA, 4},
        {platform::kPixelFormat32RGBA, 4},
        {platform::kPixelFormat422YpCbCr8, 2},
    };
    // GoogleTest allows one stderr capture at a time, so each has to be fetched before the next
    // begins.
    testing::internal::CaptureStderr();
    for (const auto &[format, bytes] : cases)
        EXPECT_EQ(KVRCoreVideoUtility::pixelSizeForCVPixelFormat(format), bytes) << format.toString().toStdString();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "known formats are quiet";

    testing::internal::CaptureStderr();
    // An unhandled format yields 1 instead of failing, and the message shows its FourCC as a
    // decimal number.
    EXPECT_EQ(KVRCoreVideoUtility::pixelSizeForCVPixelFormat(platform::kPixelFormat422YpCbCr10), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "format 1983000880 not handled in pixelSizeForCVPixelFormat\n");
}

// The road of a decoded frame: a pooled '2vuy' buffer whose rows are padded
// becomes a texture of half its width with the row length in texels, and
// reads back as the buffer's pixels.
TEST_F(GLContextTest, APooledTwoVuyBufferWithPaddedRowsUploadsUnchanged)
{
    // The width must be even, since one texel carries two pixels: 1002 pixels become 501 texels.
    constexpr int kWidth = 1002; // 2004 bytes a row, padded by the pool
    constexpr int kHeight = 4;
    auto pool = KVRCoreVideoUtility::createPixelBufferPoolWithFormat(platform::kPixelFormat422YpCbCr8,
                                                                     QSizeF(kWidth, kHeight), false);
    ASSERT_TRUE(pool);
    auto buffer = pool->createPixelBuffer();
    ASSERT_TRUE(buffer);
    const size_t bytesPerRow = buffer->bytesPerRow();
    ASSERT_GT(bytesPerRow, size_t(kWidth * 2)) << "the test needs padded rows";
    // The row length is handed to GL in whole 4-byte texels, so a remainder would be lost in the
    // division below.
    ASSERT_EQ(bytesPerRow % 4, 0u);
    // Pixel bytes count up by 3 and differ from row to row, while the padding is 0xEE. An upload
    // with the wrong row length would therefore shift rows or pull in padding, and the comparison
    // would fail.
    for (size_t row = 0; row < kHeight; ++row)
        for (size_t i = 0; i < bytesPerRow; ++i)
            buffer->baseAddress()[row * bytesPerRow + i] = uint8_t(i < kWidth * 2 ? (i * 3 + row) : 0xEE);

    GLenum format = 0, type = 0;
    KVROpenGLUtility::getGLTextureFormat(&format, &type, buffer->pixelFormat());
    // The state is DataReady from the start because the pixels already lie in the buffer, so
    // generateTexture can follow without prepareData. The buffer is passed along with its address,
    // which ties the memory to the texture.
    auto texture = std::make_shared<KVROpenGLTexture>(
        QStringLiteral("frame"), GL_TEXTURE_2D, 0, buffer->baseAddress(),
        KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(kWidth, kHeight), buffer->pixelFormat()), GL_NEAREST,
        GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA8, format, type, buffer, KVRTextureState::DataReady, false);
    // Has to be set before the upload. With rows of 2048 bytes, for instance, it would be 2048 / 4
    // = 512 texels for a texture 501 wide.
    texture->setRowLength(GLint(bytesPerRow) / KVROpenGLUtility::bytesPerTexelForBufferFormat(buffer->pixelFormat()));
    EXPECT_EQ(texture->pixelBufferRef(), buffer);
    ASSERT_TRUE(texture->generateTexture());

    // Read back, the rows are packed: 501 texels of 4 bytes are 2004, the same as kWidth * 2. Row
    // 1 thus starts at byte 2004 here but at bytesPerRow in the buffer, and the padding is left
    // out of the comparison.
    const std::vector<uint8_t> read = readTexture(texture->ID(), kWidth / 2, kHeight);
    for (size_t row = 0; row < kHeight; ++row)
        EXPECT_EQ(std::memcmp(&read[row * kWidth * 2], buffer->baseAddress() + row * bytesPerRow, kWidth * 2), 0)
            << "row " << row;
    texture->cleanTexture();
}
