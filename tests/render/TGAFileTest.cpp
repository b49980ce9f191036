// The TGA reader of our own, on small generated files.

#include "ImageTestSupport.h"

#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/TGAFile.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <cstring>
#include <vector>

using vantelo::test::writeTga;

namespace {

// Four different byte values per pixel, so swapped channels would show in a comparison.
QByteArray bgraPixels(int count)
{
    QByteArray pixels;
    for (int i = 0; i < count; ++i)
        pixels += QByteArray::fromRawData("\x10\x20\x30\x40", 4);
    return pixels;
}

} // namespace

// Runs one generated header per case through the reader and checks both the answer and the output
// values, which are set on refusal too.
TEST(TGAFile, HeaderCasesAndWhatTheyGive)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("tga"));
    struct Case {
        const char *name;
        int width;
        int height;
        uint8_t depth;
        uint8_t descriptor;
        // May disagree with the sides in the header; that is how the truncated cases are made.
        int pixelBytes; // written after the header
        bool accepted;
        bool flip;
    };
    // The largest side is what the GPU reported once a context was described
    // (another test of this program may have done it), not a fixed figure.
    const int aboveLargest = KVROpenGLTexture::textureMaxWidthHeight() + 1;
    // Bit 0x20 of the descriptor means that the top row comes first; without it the reader asks
    // for a flip. The 65535 case would need 17179344900 bytes, more than 32 bits can count. The
    // case above the largest side brings all its pixels, so only the side can be the ground for
    // refusal.
    const Case cases[] = {
        {"top row first (descriptor 0x28)", 3, 2, 32, 0x28, 3 * 2 * 4, true, false},
        {"bottom row first (descriptor 0x08)", 3, 2, 32, 0x08, 3 * 2 * 4, true, true},
        {"depth 24", 3, 2, 24, 0x20, 3 * 2 * 3, false, false},
        {"pixel data one byte short", 3, 2, 32, 0x28, 3 * 2 * 4 - 1, false, false},
        {"65535 x 65535 claimed by a 100-byte file", 65535, 65535, 32, 0x28, 100 - 18, false, false},
        {"sides within the limit but no pixels", 100, 100, 32, 0x28, 0, false, false},
        {"a side above the largest texture side", aboveLargest, 1, 32, 0x28, aboveLargest * 4, false, false},
        {"no width", 0, 2, 32, 0x28, 16, false, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Whole pixels, then the odd bytes: 23 becomes 5 pixels and 3 bytes of filler.
        const QString path =
            writeTga(folder, QStringLiteral("case%1.tga").arg(n++), c.width, c.height, c.depth, c.descriptor,
                     bgraPixels(c.pixelBytes / 4) + QByteArray(c.pixelBytes % 4, '\x7f'));
        ASSERT_FALSE(path.isEmpty());
        // Start values that no outcome produces, so the zeros expected after a refusal must come
        // from the reader.
        int width = -1;
        int height = -1;
        GLint internalFormat = 0;
        GLenum glFormat = 0;
        bool flip = false;
        void *pixels = readTGAFile(path, &width, &height, &internalFormat, &glFormat, &flip);
        EXPECT_EQ(pixels != nullptr, c.accepted) << c.name;
        if (pixels) {
            EXPECT_EQ(width, c.width) << c.name;
            EXPECT_EQ(height, c.height) << c.name;
            EXPECT_EQ(internalFormat, GLint(GL_RGBA)) << c.name;
            EXPECT_EQ(glFormat, GLenum(GL_BGRA)) << c.name;
            EXPECT_EQ(flip, c.flip) << c.name;
            EXPECT_EQ(std::memcmp(pixels, bgraPixels(c.width * c.height).constData(), std::size_t(c.pixelBytes)), 0)
                << c.name;
            // Without a caller's buffer the pixels are the caller's to release, with free and not
            // delete.
            std::free(pixels);
        } else {
            EXPECT_EQ(width, 0) << c.name;
            EXPECT_EQ(height, 0) << c.name;
            EXPECT_EQ(internalFormat, GLint(GL_RGB)) << c.name;
            EXPECT_EQ(glFormat, GLenum(GL_RGB)) << c.name;
        }
    }

    // A header shorter than 18 bytes, and no file at all.
    const QString stub = folder + QStringLiteral("/stub.tga");
    QFile file(stub);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because the data holds zero bytes, at which a plain string would end.
    file.write("\0\0\2\0\0\0\0\0\0\0", 10);
    file.close();
    // The output pointers may be null.
    EXPECT_EQ(readTGAFile(stub, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(readTGAFile(folder + QStringLiteral("/missing.tga"), nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

// A buffer passed in is used only when the whole image fits, and is otherwise left as it was.
TEST(TGAFile, ACallersBufferComesWithItsSize)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("tga"));
    const QString path = writeTga(folder, QStringLiteral("four.tga"), 2, 2, 32, 0x28, bgraPixels(4));

    // One byte less than the 2 x 2 x 4 = 16 needed.
    std::vector<uint8_t> small(15, 0xEE);
    EXPECT_EQ(readTGAFile(path, nullptr, nullptr, nullptr, nullptr, nullptr, small.data(), small.size()), nullptr);
    EXPECT_EQ(small, std::vector<uint8_t>(15, 0xEE));

    std::vector<uint8_t> enough(16, 0xEE);
    int width = 0;
    // Success returns the buffer passed in, so there is nothing to free here.
    EXPECT_EQ(readTGAFile(path, &width, nullptr, nullptr, nullptr, nullptr, enough.data(), enough.size()),
              enough.data());
    EXPECT_EQ(width, 2);
    EXPECT_EQ(std::memcmp(enough.data(), bgraPixels(4).constData(), 16), 0);
}

// This test creates none of the files it names, so the extension alone decides, in either case of
// letters. An empty URL and a remote one are refused, the latter despite its .tga ending.
TEST(TGAFile, KnownByExtensionOrType)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("tga"));
    EXPECT_TRUE(isTGAFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/a.tga"))));
    EXPECT_TRUE(isTGAFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/a.TGA"))));
    EXPECT_FALSE(isTGAFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/a.png"))));
    EXPECT_FALSE(isTGAFileURL(QUrl()));
    EXPECT_FALSE(isTGAFileURL(QUrl(QStringLiteral("http://example.invalid/a.tga"))));
}
