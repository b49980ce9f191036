#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <gtest/gtest.h>

#include <vector>

using vantelo::test::GLContextTest;

namespace {

// RGBA bytes of rows of `rowTexels` texels of which the first `width` carry
// the picture (each texel tells its column, row and the picture's mark) and
// the rest is padding the upload must skip.
std::vector<uint8_t> markedPicture(int width, int height, int rowTexels, uint8_t mark)
{
    std::vector<uint8_t> bytes(std::size_t(rowTexels) * std::size_t(height) * 4, 0xEE);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &bytes[(std::size_t(y) * std::size_t(rowTexels) + std::size_t(x)) * 4];
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = mark;
            p[3] = uint8_t(0x5A ^ x ^ y);
        }
    }
    return bytes;
}

std::vector<uint8_t> withoutPadding(const std::vector<uint8_t> &bytes, int width, int height, int rowTexels)
{
    std::vector<uint8_t> picture;
    for (int y = 0; y < height; ++y) {
        const auto row = bytes.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(rowTexels) * 4);
        picture.insert(picture.end(), row, row + width * 4);
    }
    return picture;
}

std::shared_ptr<KVROpenGLTexture> pictureTexture(std::vector<uint8_t> &bytes, QSizeF size, int rowTexels)
{
    auto texture = std::make_shared<KVROpenGLTexture>(QString(), GL_TEXTURE_2D, 0, bytes.data(), size, GL_LINEAR,
                                                      GL_LINEAR, GL_CLAMP_TO_EDGE, GL_RGBA8, GL_RGBA,
                                                      GL_UNSIGNED_BYTE, nullptr, KVRTextureState::DataReady, false);
    texture->setRowLength(rowTexels);
    texture->setUnpackAlignment(4);
    return texture;
}

} // namespace

// A picture a frame fills the storage of an earlier one in place: the new
// texture takes the storage's GL name and shows its own pixels, none of the
// earlier picture's; storage of another size or format, or none, is left
// alone and a texture of its own is made.
TEST_F(GLContextTest, APictureRefillsTheStorageOfAnEarlierOneOfItsSizeOnly)
{
    constexpr int kWidth = 24, kHeight = 10, kRowTexels = 32;
    std::vector<uint8_t> first = markedPicture(kWidth, kHeight, kRowTexels, 1);
    const auto earlier = pictureTexture(first, QSizeF(kWidth, kHeight), kRowTexels);
    ASSERT_TRUE(earlier->generateTexture());
    const GLuint storage = earlier->ID();

    std::vector<uint8_t> second = markedPicture(kWidth, kHeight, kRowTexels, 2);
    const auto next = pictureTexture(second, QSizeF(kWidth, kHeight), kRowTexels);
    platform::Error error;
    ASSERT_TRUE(next->generateTextureReusing(earlier.get(), &error)) << error.description().toStdString();
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(next->ID(), storage) << "the earlier picture's storage, not a new one";
    EXPECT_EQ(next->state(), KVRTextureState::Uploaded);
    EXPECT_EQ(earlier->ID(), 0u) << "the storage changed hands";
    EXPECT_EQ(earlier->state(), KVRTextureState::Empty);
    EXPECT_EQ(readTexture(next->ID(), kWidth, kHeight), withoutPadding(second, kWidth, kHeight, kRowTexels));

    // Filtering as the new texture asks, whatever the storage had.
    next->updateMinFilterTo(GL_NEAREST);
    std::vector<uint8_t> third = markedPicture(kWidth, kHeight, kRowTexels, 3);
    const auto again = pictureTexture(third, QSizeF(kWidth, kHeight), kRowTexels);
    ASSERT_TRUE(again->generateTextureReusing(next.get()));
    GLint minFilter = 0;
    gl()->glBindTexture(GL_TEXTURE_2D, again->ID());
    gl()->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(readTexture(again->ID(), kWidth, kHeight), withoutPadding(third, kWidth, kHeight, kRowTexels));

    struct Case
    {
        const char *what;
        QSizeF size;
        GLint internalFormat;
    };
    const Case others[] = {
        {"another width", QSizeF(kWidth + 2, kHeight), GL_RGBA8},
        {"another height", QSizeF(kWidth, kHeight - 1), GL_RGBA8},
        {"another internal format", QSizeF(kWidth, kHeight), GL_RGBA16},
    };
    for (const Case &c : others) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes(std::size_t(c.size.width()) * std::size_t(c.size.height()) * 4, 0x11);
        auto other = std::make_shared<KVROpenGLTexture>(QString(), GL_TEXTURE_2D, 0, bytes.data(), c.size, GL_LINEAR,
                                                        GL_LINEAR, GL_CLAMP_TO_EDGE, c.internalFormat, GL_RGBA,
                                                        GL_UNSIGNED_BYTE, nullptr, KVRTextureState::DataReady, false);
        ASSERT_TRUE(other->generateTexture());
        const GLuint otherName = other->ID();
        std::vector<uint8_t> picture = markedPicture(kWidth, kHeight, kRowTexels, 4);
        const auto fresh = pictureTexture(picture, QSizeF(kWidth, kHeight), kRowTexels);
        ASSERT_TRUE(fresh->generateTextureReusing(other.get()));
        EXPECT_NE(fresh->ID(), otherName);
        EXPECT_EQ(other->ID(), otherName) << "left as it was";
        EXPECT_EQ(other->state(), KVRTextureState::Uploaded);
        EXPECT_EQ(readTexture(fresh->ID(), kWidth, kHeight), withoutPadding(picture, kWidth, kHeight, kRowTexels));
        other->cleanTexture();
        fresh->cleanTexture();
    }

    // No storage: a texture of its own. No data: refused, storage kept.
    std::vector<uint8_t> alone = markedPicture(kWidth, kHeight, kRowTexels, 5);
    const auto own = pictureTexture(alone, QSizeF(kWidth, kHeight), kRowTexels);
    ASSERT_TRUE(own->generateTextureReusing(nullptr));
    EXPECT_NE(own->ID(), 0u);
    EXPECT_NE(own->ID(), again->ID());
    std::vector<uint8_t> none;
    const auto empty = pictureTexture(none, QSizeF(kWidth, kHeight), kRowTexels);
    ASSERT_EQ(empty->data(), nullptr);
    EXPECT_FALSE(empty->generateTextureReusing(own.get(), &error));
    EXPECT_EQ(error.code(), int(KVROpenGLTexture::NoData));
    EXPECT_NE(own->ID(), 0u);
    own->cleanTexture();
    again->cleanTexture();
}

// A texture made without data (a clip's first, never-shown texture) takes
// spare storage of its kind as it stands; storage of another kind is left
// alone and nothing changes.
TEST_F(GLContextTest, ATextureWithoutDataTakesSpareStorageOfItsKindOnly)
{
    constexpr int kWidth = 24, kHeight = 10;
    std::vector<uint8_t> bytes = markedPicture(kWidth, kHeight, kWidth, 1);
    const auto spare = pictureTexture(bytes, QSizeF(kWidth, kHeight), kWidth);
    ASSERT_TRUE(spare->generateTexture());
    const GLuint storage = spare->ID();

    std::vector<uint8_t> none;
    const auto wider = pictureTexture(none, QSizeF(kWidth + 2, kHeight), kWidth + 2);
    EXPECT_FALSE(wider->takeStorageWithoutData(spare.get()));
    EXPECT_EQ(wider->ID(), 0u);
    EXPECT_EQ(spare->ID(), storage) << "left as it was";
    EXPECT_FALSE(wider->takeStorageWithoutData(nullptr));

    const auto placeholder = pictureTexture(none, QSizeF(kWidth, kHeight), kWidth);
    ASSERT_TRUE(placeholder->takeStorageWithoutData(spare.get()));
    EXPECT_EQ(placeholder->ID(), storage);
    EXPECT_EQ(placeholder->state(), KVRTextureState::DataReady) << "as a texture made without data";
    EXPECT_EQ(spare->ID(), 0u) << "the storage changed hands";
    EXPECT_EQ(spare->state(), KVRTextureState::Empty);
    // A texture that has storage takes no more.
    const auto other = pictureTexture(bytes, QSizeF(kWidth, kHeight), kWidth);
    ASSERT_TRUE(other->generateTexture());
    EXPECT_FALSE(placeholder->takeStorageWithoutData(other.get()));
    EXPECT_EQ(placeholder->ID(), storage);
    other->cleanTexture();
    placeholder->cleanTexture();
}
