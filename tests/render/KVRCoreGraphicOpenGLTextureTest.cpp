// Textures drawn with QPainter on the CPU and uploaded on the GL thread.

#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVRCGDrawableObject.h"
#include "KVRIOLib/render/KVRCoreGraphicOpenGLTexture.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cstring>
#include <vector>

using vantelo::test::GLContextTest;

namespace {

// A drawer that counts its calls and fills the bitmap with one colour.
class FillingDrawer : public KVRCGDrawableObject
{
public:
    // The colour is kept until the texture calls drawInContext, which fills the whole bitmap with
    // it.
    explicit FillingDrawer(QColor colour) : m_colour(colour) {}
    void drawInContext(QPainter &context) override
    {
        ++calls;
        // A painter without a device gives an invalid size, and the fill below then covers
        // nothing.
        bitmapSize = context.device() ? QSize(context.device()->width(), context.device()->height()) : QSize();
        context.fillRect(QRect(QPoint(0, 0), bitmapSize), m_colour);
    }
    int calls = 0;
    QSize bitmapSize;

private:
    QColor m_colour;
};

// Casts without a check, so it holds only for a painter that draws on a QImage. With another paint
// device the result must not be used.
const QImage *bitmapOf(QPainter &context)
{
    return static_cast<const QImage *>(context.device());
}

} // namespace

TEST(DrawnTexture, WithoutBlockOrDrawerNothingIsPrepared)
{
    KVRCoreGraphicOpenGLTexture texture;
    texture.setSize(QSizeF(4, 4));
    // The error starts out filled, so the check below shows that prepareData empties it even when
    // there is nothing to draw and it returns false.
    platform::Error error(QStringLiteral("earlier"), 7);
    EXPECT_FALSE(texture.prepareData(&error));
    EXPECT_EQ(texture.state(), KVRTextureState::Empty);
    EXPECT_FALSE(error);
    EXPECT_EQ(texture.data(), nullptr);
}

TEST(DrawnTexture, BitmapSizes)
{
    struct Case {
        QSizeF requested;
        QSize bitmap;
    };
    // Fractions are cut off, not rounded (2.9 gives 2, 3.7 gives 3), and a side below one pixel
    // becomes 1, be it 0.5, 0 or -3.
    const Case cases[] = {
        {{0.5, 0}, {1, 1}},
        {{-3, 2.9}, {1, 2}},
        {{3.7, 2.2}, {3, 2}},
        {{16, 9}, {16, 9}},
    };
    for (const Case &c : cases) {
        KVRCoreGraphicOpenGLTexture texture;
        texture.setSize(c.requested);
        QSize painted;
        std::size_t bytesPerLine = 0;
        QImage::Format format = QImage::Format_Invalid;
        // The block runs inside prepareData, so the locals it fills can be read as soon as that
        // call returns. The address check shows that the painter draws straight into the memory
        // data() hands out, with no copy in between.
        texture.setDrawingBlock([&](QPainter &context) {
            painted = bitmapOf(context)->size();
            bytesPerLine = std::size_t(bitmapOf(context)->bytesPerLine());
            format = bitmapOf(context)->format();
            EXPECT_EQ(static_cast<const void *>(bitmapOf(context)->constBits()), texture.data());
        });
        EXPECT_TRUE(texture.prepareData()) << c.requested.width() << "x" << c.requested.height();
        EXPECT_EQ(painted, c.bitmap);
        EXPECT_EQ(texture.size(), QSizeF(c.bitmap));
        // Four bytes a pixel and no padding: the 3 x 2 bitmap has rows of 12 bytes.
        EXPECT_EQ(bytesPerLine, std::size_t(c.bitmap.width()) * 4);
        EXPECT_EQ(format, QImage::Format_RGBA8888_Premultiplied);
        EXPECT_EQ(texture.state(), KVRTextureState::DataReady);
    }

    // The bitmap is not limited to the largest texture side.
    KVRCoreGraphicOpenGLTexture wide;
    // Called directly, this makes the bitmap without a block or a drawer; only prepareData needs
    // one of them.
    EXPECT_TRUE(wide.updateCGContextAndBufferWithSize(QSizeF(KVROpenGLTexture::textureMaxWidthHeight() + 8, 2)));
    EXPECT_EQ(wide.size(), QSizeF(KVROpenGLTexture::textureMaxWidthHeight() + 8, 2));
}

TEST(DrawnTexture, ABitmapThatCannotBeMadeIsAnError)
{
    KVRCoreGraphicOpenGLTexture texture;
    platform::Error error;
    // A side of 1e12 is far beyond the int sides of a QImage, so the call has to fail, report the
    // size it was asked for and leave no memory behind.
    EXPECT_FALSE(texture.updateCGContextAndBufferWithSize(QSizeF(1e12, 1e12), &error));
    EXPECT_EQ(error.domain(), QStringLiteral("CGBitmapContextCreationFailed"));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.description(), QStringLiteral("CG Context creation failed {1e+12, 1e+12}"));
    EXPECT_EQ(texture.data(), nullptr);
}

TEST(DrawnTexture, PreparingAgainReusesAndClearsTheBitmap)
{
    KVRCoreGraphicOpenGLTexture texture;
    texture.setSize(QSizeF(8, 4));
    texture.setDrawingBlock([](QPainter &context) { context.fillRect(0, 0, 8, 4, Qt::red); });
    ASSERT_TRUE(texture.prepareData());
    // Kept only to compare addresses after the second preparation, which must reuse this memory.
    void *const first = texture.data();
    ASSERT_NE(first, nullptr);
    // Byte 0 is the red channel of the top left pixel, so 255 shows that the first block did draw.
    EXPECT_EQ(static_cast<const uint8_t *>(first)[0], 255);

    bool clearedBeforeDrawing = false;
    // This block draws nothing and only looks at what it is given. The bitmap held red from the
    // first pass, so all 8 x 4 x 4 = 128 bytes can be zero only if it was cleared before the block
    // ran.
    texture.setDrawingBlock([&](QPainter &context) {
        const QImage *bitmap = bitmapOf(context);
        std::vector<uint8_t> zeros(std::size_t(bitmap->sizeInBytes()), 0);
        clearedBeforeDrawing = std::memcmp(bitmap->constBits(), zeros.data(), zeros.size()) == 0;
    });
    ASSERT_TRUE(texture.prepareData());
    EXPECT_TRUE(clearedBeforeDrawing);
    EXPECT_EQ(texture.data(), first);

    // Another size: new memory.
    texture.setSize(QSizeF(4, 4));
    // Only the size is checked here. The addresses are not compared, since an allocator may hand
    // out a freed address again.
    ASSERT_TRUE(texture.prepareData());
    EXPECT_EQ(texture.size(), QSizeF(4, 4));
}

TEST(DrawnTexture, TheBlockWinsOverTheDrawer)
{
    auto drawer = std::make_shared<FillingDrawer>(Qt::green);
    KVRCoreGraphicOpenGLTexture texture;
    texture.setSize(QSizeF(3, 2));
    texture.setDrawer(drawer);
    ASSERT_TRUE(texture.prepareData());
    EXPECT_EQ(drawer->calls, 1);
    EXPECT_EQ(drawer->bitmapSize, QSize(3, 2));
    const auto *pixel = static_cast<const uint8_t *>(texture.data());
    // Pixels lie in memory as R, G, B, A, so index 1 is green.
    EXPECT_EQ(pixel[1], 255); // green

    int blockCalls = 0;
    // The drawer stays set. Its count must still be 1 after the next preparation, which shows that
    // the block replaces it and does not run in addition to it.
    texture.setDrawingBlock([&](QPainter &) { ++blockCalls; });
    ASSERT_TRUE(texture.prepareData());
    EXPECT_EQ(blockCalls, 1);
    EXPECT_EQ(drawer->calls, 1);
}

// Adds nothing to the fixture. GoogleTest does not let TEST and TEST_F share a suite name, and
// DrawnTexture is already used with TEST.
class DrawnTextureOnGL : public GLContextTest
{
};

// The drawn colours reach GL as they are in memory: R, G, B, A,
// premultiplied, the bitmap's top row first.
TEST_F(DrawnTextureOnGL, DrawnColoursReadBackPremultiplied)
{
    auto texture = std::make_shared<KVRCoreGraphicOpenGLTexture>();
    texture->setSize(QSizeF(4, 2));
    texture->setDrawingBlock([](QPainter &context) {
        // Source mode replaces the pixels, alpha included, so the result does not depend on what
        // the bitmap held before.
        context.setCompositionMode(QPainter::CompositionMode_Source);
        // Half transparent red: premultiplied, its red is 255 * 128 / 255 = 128, which is what the
        // read-back below expects beside an alpha of 128.
        context.fillRect(0, 0, 4, 1, QColor(255, 0, 0, 128));
        context.fillRect(0, 1, 4, 1, QColor(0, 64, 255, 255));
    });
    ASSERT_TRUE(texture->prepareData());
    platform::Error error;
    ASSERT_TRUE(texture->generateTexture(&error)) << qPrintable(error.toString());
    EXPECT_EQ(texture->state(), KVRTextureState::Uploaded);

    const std::vector<uint8_t> pixels = readTexture(texture->ID(), 4, 2);
    for (int x = 0; x < 4; ++x) {
        const uint8_t *top = &pixels[std::size_t(x) * 4];
        // A row has 4 pixels, so the second one starts at pixel 4, byte 16; for x = 1 this is byte
        // 20.
        const uint8_t *bottom = &pixels[std::size_t(4 + x) * 4];
        // Multiplying by alpha may round either way, so the red may be off by one. The other
        // channels are 0, opaque or the alpha itself and must match exactly.
        EXPECT_NEAR(top[0], 128, 1) << x;
        EXPECT_EQ(top[1], 0) << x;
        EXPECT_EQ(top[2], 0) << x;
        EXPECT_EQ(top[3], 128) << x;
        EXPECT_EQ(bottom[0], 0) << x;
        EXPECT_EQ(bottom[1], 64) << x;
        EXPECT_EQ(bottom[2], 255) << x;
        EXPECT_EQ(bottom[3], 255) << x;
    }

    // Handed to the context, it is deleted at the end of the render pass.
    context->addTextureToDelete(texture);
    // The test still holds its own reference, so the object outlives the cleanup and can be asked
    // for its ID and state.
    context->cleanup();
    EXPECT_EQ(texture->ID(), 0u);
    EXPECT_EQ(texture->state(), KVRTextureState::Empty);
}
