/*
 * Recognises TGA files and loads their 32-bit pixels into one block of memory ready for a GL
 * upload. readTGAFile first sets failure values, then checks the header against the texture limit,
 * the file's length and the caller's buffer, and only then allocates and reads. The real size and
 * formats are stored last, so they appear only with a complete image.
 */
#include "KVRIOLib/render/TGAFile.h"

#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 kHeaderSize = 18;

template <typename T>
void put(T *place, T value)
{
    if (place)
        *place = value;
}

} // namespace

bool isTGAFileURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).suffix().compare(QLatin1String("tga"), Qt::CaseInsensitive) == 0)
        return true;
    return QMimeDatabase().mimeTypeForFile(path).inherits(QStringLiteral("image/x-tga"));
}

void *readTGAFile(const QString &path, int *width, int *height, GLint *internalFormat, GLenum *glFormat,
                  bool *flip, void *buffer, std::size_t bufferSize)
{
    // flip is not reset here, so after a failure it keeps the caller's value.
    put(width, 0);
    put(height, 0);
    put(internalFormat, GLint(GL_RGB));
    put(glFormat, GLenum(GL_RGB));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    uint8_t header[kHeaderSize];
    if (file.read(reinterpret_cast<char *>(header), kHeaderSize) != kHeaderSize)
        return nullptr;
    // The low byte comes first: 0x80, 0x07 is 128 + 7 * 256 = 1920.
    const int headerWidth = header[12] | (header[13] << 8);
    const int headerHeight = header[14] | (header[15] << 8);
    if (header[16] != 32)
        return nullptr;

    // The header's sides alone could ask for 17 GB: check them and the
    // file's length before anything is allocated.
    const int largestSide = KVROpenGLTexture::textureMaxWidthHeight();
    if (headerWidth < 1 || headerHeight < 1 || headerWidth > largestSide || headerHeight > largestSide)
        return nullptr;
    // Widened before multiplying, so the product is not computed in int.
    const std::size_t pixelBytes = std::size_t(headerWidth) * std::size_t(headerHeight) * 4;
    if (file.size() < kHeaderSize + qint64(pixelBytes))
        return nullptr;
    if (buffer && bufferSize < pixelBytes)
        return nullptr;

    void *pixels = buffer ? buffer : std::malloc(pixelBytes);
    if (!pixels)
        return nullptr;
    if (file.read(static_cast<char *>(pixels), qint64(pixelBytes)) != qint64(pixelBytes)) {
        // Only memory allocated here is freed; a caller's buffer stays the caller's, possibly
        // partly filled.
        if (!buffer)
            std::free(pixels);
        return nullptr;
    }

    put(width, headerWidth);
    put(height, headerHeight);
    put(internalFormat, GLint(GL_RGBA));
    put(glFormat, GLenum(GL_BGRA));
    put(flip, (header[17] & 0x20) == 0);
    return pixels;
}
