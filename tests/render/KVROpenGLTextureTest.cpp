/*
 * Takes single textures through their life: size limit, defaults, ownership of the bytes, upload,
 * filter changes and cleaning, together with the helpers that map pixel formats to GL. The
 * GLContextTest cases upload known bytes and compare them or the GL state afterwards; the plain
 * ones look only at the objects and helpers. Most textures borrow their bytes, which therefore
 * have to outlive the upload. generateTexture leads from DataReady to Uploaded and cleanTexture to
 * Empty, where a texture can be generated anew.
 */
#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using vantelo::test::GLContextTest;

namespace {

// Restores the class-wide largest side after a test changes it.
struct TextureMaxGuard {
    // Read when the guard is built, so the guard has to stand before the line that sets a new
    // limit; its destructor then runs even when a check ends the test early.
    int saved = KVROpenGLTexture::textureMaxWidthHeight();
    ~TextureMaxGuard() { KVROpenGLTexture::setTextureMaxWidthHeight(saved); }
};

// RGBA bytes whose every pixel tells its column and row.
std::vector<uint8_t> numberedPixels(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x);
            // Columns take two bytes: column 300 is stored as 44 and 1. The row has only one, so
            // row numbers repeat after 256.
            p[1] = uint8_t(x >> 8);
            p[2] = uint8_t(y);
            // Alpha varies too, so a path that forces it to one value is caught; at x = 3, y = 1
            // it is 0x58.
            p[3] = uint8_t(0x5A ^ x ^ y);
        }
    }
    return pixels;
}

std::shared_ptr<KVROpenGLTexture> textureOver(void *data, QSizeF size, GLint internalFormat = 0)
{
    // The last argument leaves the bytes with the caller, so they must outlive every upload from
    // this texture. GL_RGBA with GL_UNSIGNED_BYTE takes them in memory order, as numberedPixels
    // lays them out, and an internal format of 0 keeps the default GL_RGBA8.
    return std::make_shared<KVROpenGLTexture>(QStringLiteral("test"), GL_TEXTURE_2D, 0, data, size, GL_NEAREST,
                                              GL_NEAREST, GL_CLAMP_TO_EDGE, internalFormat, GL_RGBA,
                                              GL_UNSIGNED_BYTE, nullptr, KVRTextureState::DataReady, false);
}

} // namespace

TEST(GLTexture, SizesAreCutToTheLargestSide)
{
    TextureMaxGuard guard;
    KVROpenGLTexture::setTextureMaxWidthHeight(8192);
    KVROpenGLTexture texture;
    // Each side is cut by itself and the aspect ratio is not kept: 10000 x 500 becomes 8192 x 500
    // and not 8192 x 410.
    texture.setSize(QSizeF(10000, 500));
    EXPECT_EQ(texture.size(), QSizeF(8192, 500));
    texture.setSize(QSizeF(500, 10000));
    EXPECT_EQ(texture.size(), QSizeF(500, 8192));
    texture.setSize(QSizeF(1920, 1080));
    EXPECT_EQ(texture.size(), QSizeF(1920, 1080));

    KVROpenGLTexture full(QStringLiteral("big"), GL_TEXTURE_2D, 0, nullptr, QSizeF(10000, 500), GL_LINEAR, GL_LINEAR,
                          GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr, KVRTextureState::Empty, false);
    EXPECT_EQ(full.size(), QSizeF(8192, 500));
}

TEST(GLTexture, DefaultsAndTheFullInitializer)
{
    KVROpenGLTexture plain;
    EXPECT_EQ(plain.displayName(), QStringLiteral("Untitled Texture"));
    EXPECT_EQ(plain.target(), GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(plain.ID(), 0u);
    EXPECT_EQ(plain.magFilter(), GL_LINEAR);
    EXPECT_EQ(plain.minFilter(), GL_LINEAR);
    EXPECT_EQ(plain.wrapMode(), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(plain.internalPixelFormat(), GL_RGBA8);
    EXPECT_EQ(plain.GLPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(plain.GLFormatType(), GLenum(GL_UNSIGNED_INT_8_8_8_8_REV));
    EXPECT_EQ(plain.state(), KVRTextureState::Empty);
    EXPECT_EQ(plain.unpackAlignment(), 1);
    EXPECT_EQ(plain.rowLength(), -1);
    EXPECT_TRUE(plain.freeDataWhenDone());
    EXPECT_EQ(plain.data(), nullptr);

    // Zero formats keep the defaults; the rest is taken as given.
    KVROpenGLTexture full(QStringLiteral("frame"), GL_TEXTURE_RECTANGLE, 7, nullptr, QSizeF(64, 32), GL_NEAREST,
                          GL_LINEAR_MIPMAP_LINEAR, GL_REPEAT, 0, 0, 0, nullptr, KVRTextureState::DataReady, false);
    EXPECT_EQ(full.displayName(), QStringLiteral("frame"));
    EXPECT_EQ(full.target(), GLenum(GL_TEXTURE_RECTANGLE));
    EXPECT_EQ(full.ID(), 7u);
    EXPECT_EQ(full.internalPixelFormat(), GL_RGBA8);
    EXPECT_EQ(full.GLPixelFormat(), GLenum(GL_RGBA));
    EXPECT_EQ(full.GLFormatType(), GLenum(GL_UNSIGNED_INT_8_8_8_8_REV));
    EXPECT_EQ(full.state(), KVRTextureState::DataReady);
    EXPECT_EQ(full.wrapMode(), GL_REPEAT);
    EXPECT_FALSE(full.freeDataWhenDone());
    // The mipmap filter given to the constructor does not switch mipmap generation on; the
    // coupling goes from setShouldGenerateMipMap to the filter, not back.
    EXPECT_FALSE(full.shouldGenerateMipMap());
    EXPECT_FALSE(full.uploadUsingAppleHint());

    // The base class has its data already.
    platform::Error error;
    // No bytes are set here, so DataReady after prepareData does not promise that data() is
    // non-null.
    EXPECT_TRUE(plain.prepareData(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(plain.state(), KVRTextureState::DataReady);
}

TEST(GLTexture, MipmapGenerationSwitchesTheMinificationFilterAndClearsTheHint)
{
    KVROpenGLTexture texture;
    // The hint is set first so that its clearing can be seen. Passing false below changes neither
    // filter nor hint; passing true changes both.
    texture.setUploadUsingAppleHint(true);
    texture.setShouldGenerateMipMap(false);
    EXPECT_EQ(texture.minFilter(), GL_LINEAR);
    EXPECT_TRUE(texture.uploadUsingAppleHint());
    texture.setShouldGenerateMipMap(true);
    EXPECT_TRUE(texture.shouldGenerateMipMap());
    EXPECT_EQ(texture.minFilter(), GL_LINEAR_MIPMAP_LINEAR);
    EXPECT_FALSE(texture.uploadUsingAppleHint());
}

TEST(GLTexture, DataNotOwnedIsLeftToItsOwner)
{
    auto *bytes = static_cast<uint8_t *>(std::malloc(16));
    std::memset(bytes, 0xAB, 16);
    {
        KVROpenGLTexture texture(QStringLiteral("borrowed"), GL_TEXTURE_2D, 0, bytes, QSizeF(2, 2), GL_LINEAR,
                                 GL_LINEAR, GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr, KVRTextureState::DataReady, false);
    }
    EXPECT_EQ(bytes[15], 0xAB);
    std::free(bytes); // a texture that had freed it would make this a double free

    // Owned data goes with the texture (the sanitizer build checks the leak).
    auto *owned = static_cast<uint8_t *>(std::malloc(16));
    KVROpenGLTexture texture(QStringLiteral("owned"), GL_TEXTURE_2D, 0, owned, QSizeF(2, 2), GL_LINEAR, GL_LINEAR,
                             GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr, KVRTextureState::DataReady, true);
    EXPECT_EQ(texture.data(), owned);
}

TEST_F(GLContextTest, UploadsMoveThroughTheStatesAndFailWithTheirCodes)
{
    std::vector<uint8_t> pixels = numberedPixels(16, 4);

    // Success: uploaded, named, and GL holds the pixels.
    auto texture = textureOver(pixels.data(), QSizeF(16, 4));
    // Starts with an old error, so a success that did not clear it would be caught.
    platform::Error error(QStringLiteral("stale"), 99);
    ASSERT_TRUE(texture->generateTexture(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(texture->state(), KVRTextureState::Uploaded);
    EXPECT_NE(texture->ID(), 0u);
    EXPECT_FALSE(texture->mipMapped());
    EXPECT_EQ(readTexture(texture->ID(), 16, 4), pixels);

    // Again: already generated, state unchanged.
    EXPECT_FALSE(texture->generateTexture(&error));
    EXPECT_EQ(error.domain(), QStringLiteral("KVROpenGLTexture"));
    EXPECT_EQ(error.code(), 0);
    EXPECT_EQ(error.description(), QStringLiteral("Texture Already Generated"));
    EXPECT_EQ(texture->state(), KVRTextureState::Uploaded);

    // No data.
    auto empty = textureOver(nullptr, QSizeF(16, 4));
    // A state other than the one textureOver gives, so the check below can tell that missing data
    // leaves the state alone, whereas a refused upload ends in DataReady.
    empty->setState(KVRTextureState::PreparingData);
    EXPECT_FALSE(empty->generateTexture(&error));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(error.description(), QStringLiteral("No data to create texture"));
    EXPECT_EQ(empty->state(), KVRTextureState::PreparingData);
    EXPECT_EQ(empty->ID(), 0u);

    // GL refuses the upload (an internal format GL does not know): no name
    // is handed out, the data is ready again.
    auto refused = textureOver(pixels.data(), QSizeF(16, 4), 0x1234);
    EXPECT_FALSE(refused->generateTexture(&error));
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(error.description(), QStringLiteral("Unable To Create and Texture from Data"));
    EXPECT_EQ(refused->state(), KVRTextureState::DataReady);
    EXPECT_EQ(refused->ID(), 0u);
    EXPECT_FALSE(refused->generateTexture()) << "no place for the error is fine too";

    // Cleaning deletes the GL texture and empties the state.
    const GLuint name = texture->ID();
    // The name is saved first, because ID() is 0 after cleaning and glIsTexture needs the old one.
    texture->cleanTexture();
    EXPECT_EQ(texture->ID(), 0u);
    EXPECT_EQ(texture->state(), KVRTextureState::Empty);
    EXPECT_FALSE(gl()->glIsTexture(name));

    // With mipmaps.
    texture->setShouldGenerateMipMap(true);
    // Cleaning left the borrowed bytes in place, so the same object can be generated again from
    // Empty without a new data pointer.
    ASSERT_TRUE(texture->generateTexture());
    EXPECT_TRUE(texture->mipMapped());
    texture->cleanTexture();
}

TEST_F(GLContextTest, FilterUpdatesReachGLOnlyOnceUploaded)
{
    std::vector<uint8_t> pixels = numberedPixels(4, 4);
    auto texture = textureOver(pixels.data(), QSizeF(4, 4));
    ASSERT_TRUE(texture->generateTexture());
    auto glFilter = [&](GLenum which) {
        GLint value = 0;
        gl()->glBindTexture(GL_TEXTURE_2D, texture->ID());
        gl()->glGetTexParameteriv(GL_TEXTURE_2D, which, &value);
        return value;
    };

    // The GL texture exists all the while; setting the state back shows that the state, not the
    // name, decides whether GL is told.
    texture->setState(KVRTextureState::DataReady);
    texture->updateMinFilterTo(GL_LINEAR);
    texture->updateMagFilterTo(GL_LINEAR);
    EXPECT_EQ(texture->minFilter(), GL_LINEAR);
    EXPECT_EQ(texture->magFilter(), GL_LINEAR);
    EXPECT_EQ(glFilter(GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(glFilter(GL_TEXTURE_MAG_FILTER), GL_NEAREST);

    texture->setState(KVRTextureState::Uploaded);
    // glFilter left the texture bound, so it is unbound to prove that the filter updates bind it
    // themselves. The object already stores GL_LINEAR by now, so an update must not return early
    // because the value looks unchanged.
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    texture->updateMinFilterTo(GL_LINEAR);
    texture->updateMagFilterTo(GL_LINEAR);
    EXPECT_EQ(glFilter(GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    EXPECT_EQ(glFilter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);

    // Wrapping goes to whatever texture is bound.
    gl()->glBindTexture(GL_TEXTURE_2D, texture->ID());
    // Unlike the filter updates this one does not bind, so without the line above the wrap mode
    // would miss this texture.
    texture->updateWrapModeTo(GL_REPEAT);
    EXPECT_EQ(glFilter(GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(glFilter(GL_TEXTURE_WRAP_T), GL_REPEAT);
    EXPECT_EQ(texture->wrapMode(), GL_REPEAT);
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    texture->cleanTexture();
}

// Rows of decoded frames are often longer than the picture: the texture
// takes the picture's pixels of each row and skips the rest.
TEST_F(GLContextTest, ARowLengthSkipsTheEndOfEveryRow)
{
    constexpr int kWidth = 1920;
    constexpr int kRowLength = 2048;
    constexpr int kHeight = 6;
    // The padding carries columns 1920 to 2047, so padding taken for picture would show up as
    // wrong columns.
    std::vector<uint8_t> source = numberedPixels(kRowLength, kHeight);

    auto padded = textureOver(source.data(), QSizeF(kWidth, kHeight));
    padded->setRowLength(kRowLength);
    ASSERT_TRUE(padded->generateTexture());
    const std::vector<uint8_t> read = readTexture(padded->ID(), kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        // Rows are 7680 bytes apart in what was read but 8192 in the source, since the row length
        // counts texels of four bytes. Row 1 thus compares offset 7680 with offset 8192.
        ASSERT_EQ(std::memcmp(&read[size_t(y) * kWidth * 4], &source[size_t(y) * kRowLength * 4], kWidth * 4), 0)
            << "row " << y;
    }

    // -1: rows of exactly the width.
    std::vector<uint8_t> tight = numberedPixels(kWidth, kHeight);
    auto plain = textureOver(tight.data(), QSizeF(kWidth, kHeight));
    ASSERT_TRUE(plain->generateTexture());
    EXPECT_EQ(readTexture(plain->ID(), kWidth, kHeight), tight);

    // The upload leaves GL's unpack state as it found it.
    GLint rowLength = -1, alignment = -1;
    // 0 and 4 are GL's defaults. The variables start at -1, so a query that wrote nothing cannot
    // pass.
    gl()->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    gl()->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(rowLength, 0);
    EXPECT_EQ(alignment, 4);
    padded->cleanTexture();
    plain->cleanTexture();
}

// A '2vuy' picture is a texture of half its width, one texel per two pixels;
// through a frame buffer of the same format it comes back byte for byte.
TEST_F(GLContextTest, ATwoVuyPictureComesBackThroughAFrameBufferUnchanged)
{
    const platform::FourCC k2vuy = platform::kPixelFormat422YpCbCr8;
    constexpr int kWidth = 720;
    constexpr int kHeight = 8;
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 2);
    // Since 7 is odd, i * 7 runs through all 256 byte values, and the row number i / 1440 is added
    // on top. Row 0 starts with 0 and row 1 with 97, the low byte of 10080 + 1.
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = uint8_t((i * 7 + i / 1440) & 0xFF); // every byte value, in no simple order

    GLenum format = 0, type = 0;
    KVROpenGLUtility::getGLTextureFormat(&format, &type, k2vuy);
    // Two pixels share one four-byte texel, so the 720-wide picture needs 360 texels and a row
    // stays at 1440 bytes. Mixing neighbouring texels would spoil the packed values.
    const QSizeF textureSize = KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(kWidth, kHeight), k2vuy);
    EXPECT_EQ(textureSize, QSizeF(kWidth / 2, kHeight));
    auto upload = std::make_shared<KVROpenGLTexture>(QStringLiteral("frame"), GL_TEXTURE_2D, 0, picture.data(),
                                                     textureSize, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_RGBA8,
                                                     format, type, nullptr, KVRTextureState::DataReady, false);
    ASSERT_TRUE(upload->generateTexture());

    QList<std::shared_ptr<KVROpenGLTexture>> targets;
    const GLuint output = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(kWidth, kHeight), {QStringLiteral("out")},
                                                                      0, k2vuy, 0, 0, &targets);
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets.first()->size(), textureSize);
    EXPECT_EQ(targets.first()->displayName(), QStringLiteral("out"));

    // Copy the uploaded texture into the output frame buffer and read that.
    GLuint source = 0;
    gl()->glGenFramebuffers(1, &source);
    gl()->glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    gl()->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, upload->ID(), 0);
    gl()->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, output);
    // Equal rectangles, counted in texels and not in pixels, with GL_NEAREST: each texel is copied
    // as it is, without scaling or blending.
    gl()->glBlitFramebuffer(0, 0, kWidth / 2, kHeight, 0, 0, kWidth / 2, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // glReadPixels reads from the read binding, which is still the source. Binding GL_FRAMEBUFFER
    // sets both bindings, so the bytes checked come from the output; otherwise the test would
    // compare the upload with itself.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, output);
    std::vector<uint8_t> read(picture.size(), 0);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glReadPixels(0, 0, kWidth / 2, kHeight, format, type, read.data());
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    EXPECT_EQ(read, picture);

    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    context->addFBOToDelete(source);
    context->addFBOToDelete(output);
    context->addTextureToDelete(upload);
    context->addTextureToDelete(targets.first());
    context->cleanup();
}

TEST(GLTexture, PixelFormatsAsGLFormats)
{
    struct Case {
        platform::FourCC bufferFormat;
        GLenum format;
        GLenum type;
        double textureWidth; // of a 1920-wide picture
    };
    // Only the first format packs two pixels in a texel, so only its width is halved: 1920 / 2 =
    // 960. The RGBA and ARGB formats get the same GL format and type, so these values alone do not
    // tell the two apart.
    const Case cases[] = {
        {platform::kPixelFormat422YpCbCr8, GL_RGBA, GL_UNSIGNED_BYTE, 960},
        {platform::kPixelFormat32BGRA, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 1920},
        {platform::kPixelFormat32RGBA, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 1920},
        {platform::kPixelFormat32ARGB, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 1920},
    };
    for (const Case &c : cases) {
        GLenum format = 0, type = 0;
        KVROpenGLUtility::getGLTextureFormat(&format, &type, c.bufferFormat);
        EXPECT_EQ(format, c.format) << c.bufferFormat.toString().toStdString();
        EXPECT_EQ(type, c.type) << c.bufferFormat.toString().toStdString();
        EXPECT_EQ(KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(1920, 1080), c.bufferFormat),
                  QSizeF(c.textureWidth, 1080));
    }
}
