/*
 * Loads image files and turns images or plain colours into 32-bit pixel buffers. Loading explains
 * a failure through an optional error object, while the two buffer makers just answer null. Both
 * get their buffer from makeBuffer, which checks the size, allocates tightly packed rows and hands
 * back a raw pointer to fill; that pointer is good only as long as the buffer lives. No state is
 * kept between calls.
 */
#include "KVRIOLib/render/CGImageUtil.h"

#include "platform/PixelBuffer.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

QString pathOfURL(const QUrl &url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

void setError(platform::Error *error, int code, const QString &message)
{
    if (error)
        *error = platform::Error(CGImageUtil::kErrorDomain, code, message);
}

// A pixel buffer over memory of its own, rows of exactly 4 x width bytes,
// zero-filled, for the caller to fill through *bytes.
std::shared_ptr<platform::PixelBuffer> makeBuffer(platform::FourCC format, int width, int height,
                                                  uint8_t **bytes)
{
    // Sizes a pixel buffer cannot have are refused before any allocation.
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = format;
    attributes.width = width;
    attributes.height = height;
    if (platform::PixelBuffer::layoutFor(attributes, nullptr) != platform::PixelBufferResult::Success)
        return nullptr;
    // Widened before multiplying, because the byte count can pass the range of int: 30000 x 30000
    // pixels take 3.6 billion bytes.
    const std::size_t bytesPerRow = std::size_t(width) * 4;
    const std::size_t size = bytesPerRow * std::size_t(height);
    uint8_t *memory = new (std::nothrow) uint8_t[size]();
    if (!memory)
        return nullptr;
    // Owns the block from here on, so a failed wrap does not leak it. The deleter is spelled out
    // because memory from new[] needs delete[].
    std::shared_ptr<void> owner(memory, [](void *p) { delete[] static_cast<uint8_t *>(p); });
    auto buffer = platform::PixelBuffer::wrapMemory(format, width, height, bytesPerRow, memory, size, owner);
    if (buffer)
        *bytes = memory;
    return buffer;
}

} // namespace

QImage CGImageUtil::newImageRefFromURL(const QUrl &url, platform::Error *error)
{
    if (url.isEmpty()) {
        setError(error, NoURL, QStringLiteral("Image Loading Error no URL"));
        return QImage();
    }
    const QString path = pathOfURL(url);
    QFile file(path);
    // A remote URL gets the same error as a file that cannot be opened. The file is opened only to
    // tell that case from a file that opens but does not decode; the reader below opens the path
    // again itself.
    if (!url.isLocalFile() || !file.open(QIODevice::ReadOnly)) {
        setError(error, NoImageSource, QStringLiteral("Image Loading Error (%1)").arg(path));
        return QImage();
    }
    file.close();

    QImageReader reader(path);
    // Off by default in QImageReader, and must be set before read. A photo stored as 4000 x 3000
    // with a quarter turn comes back as 3000 x 4000, while sizeOfImageAtURL still answers 4000 x
    // 3000.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        setError(error, NoImage, QStringLiteral("Image Loading Error can't create imageRef from Source (%1)").arg(path));
        return QImage();
    }
    // Clears what an earlier failure may have left in a reused error object.
    if (error)
        *error = platform::Error();
    return image;
}

QSizeF CGImageUtil::sizeOfImageAtURL(const QUrl &url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return QSizeF(0, 0);
    QImageReader reader(url.toLocalFile());
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return QSizeF(0, 0);
    return QSizeF(size);
}

QImage CGImageUtil::newCGImageFromNSImage(const QImage &image)
{
    // Assigning a QImage only shares its pixels, so copy is needed to get separate ones.
    return image.isNull() ? QImage() : image.copy();
}

std::shared_ptr<platform::PixelBuffer> CGImageUtil::createPixelBufferFromCGImage(const QImage &image)
{
    if (image.isNull())
        return nullptr;
    // Brings any source format to one 32-bit word per pixel, which the loop below relies on when
    // it reads rows as quint32.
    const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (premultiplied.isNull())
        return nullptr;
    uint8_t *bytes = nullptr;
    auto buffer = makeBuffer(platform::kPixelFormat32ARGB, premultiplied.width(), premultiplied.height(), &bytes);
    if (!buffer)
        return nullptr;
    // Format_ARGB32 holds 0xAARRGGBB words in the machine's byte order;
    // format 32 wants the bytes A, R, G, B, that is the word big-endian.
    for (int y = 0; y < premultiplied.height(); ++y) {
        // A word 0x80402010 ends up as the bytes 80 40 20 10 on any machine.
        const auto *source = reinterpret_cast<const quint32 *>(premultiplied.constScanLine(y));
        uint8_t *row = bytes + std::size_t(y) * buffer->bytesPerRow();
        for (int x = 0; x < premultiplied.width(); ++x)
            qToBigEndian(source[x], row + std::size_t(x) * 4);
    }
    return buffer;
}

std::shared_ptr<platform::PixelBuffer> CGImageUtil::createPixelBufferColor(const Color &color, QSizeF size,
                                                                           platform::FourCC pixelFormat)
{
    // The last branch of the byte order choice below takes whatever is left as RGBA, so a format
    // added here needs a branch there.
    if (pixelFormat != platform::kPixelFormat32ARGB && pixelFormat != platform::kPixelFormat32BGRA
        && pixelFormat != platform::kPixelFormat32RGBA)
        return nullptr;
    // Fractions are dropped: 10.9 x 4.2 makes 10 x 4 pixels, and 0.9 becomes 0 and is refused.
    const double width = std::trunc(size.width());
    const double height = std::trunc(size.height());
    // Written as negations so that NaN fails too. The upper bound comes before the casts, as
    // converting an out-of-range double to int is undefined.
    if (!(width >= 1) || !(height >= 1) || width > std::numeric_limits<int>::max()
        || height > std::numeric_limits<int>::max())
        return nullptr;
    uint8_t *bytes = nullptr;
    auto buffer = makeBuffer(pixelFormat, int(width), int(height), &bytes);
    if (!buffer)
        return nullptr;

    // Red 255, green 128, blue 0 at alpha 128 becomes 128, 64, 0 with alpha still 128. In memory
    // that is 128 128 64 0 for ARGB, 0 64 128 128 for BGRA and 128 64 0 128 for RGBA.
    const QRgb premultiplied = qPremultiply(color.toQColor().rgba());
    const uint8_t a = uint8_t(qAlpha(premultiplied));
    const uint8_t r = uint8_t(qRed(premultiplied));
    const uint8_t g = uint8_t(qGreen(premultiplied));
    const uint8_t b = uint8_t(qBlue(premultiplied));
    uint8_t pixel[4];
    if (pixelFormat == platform::kPixelFormat32ARGB) {
        pixel[0] = a, pixel[1] = r, pixel[2] = g, pixel[3] = b;
    } else if (pixelFormat == platform::kPixelFormat32BGRA) {
        pixel[0] = b, pixel[1] = g, pixel[2] = r, pixel[3] = a;
    } else {
        pixel[0] = r, pixel[1] = g, pixel[2] = b, pixel[3] = a;
    }
    // Fills the memory as a single run of pixels, which works only because makeBuffer leaves no
    // padding between rows.
    const std::size_t count = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(bytes + i * 4, pixel, 4);
    return buffer;
}
