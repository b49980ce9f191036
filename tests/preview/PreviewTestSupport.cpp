#include "PreviewTestSupport.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

// The views' contexts share objects with the application's global share
// context, as in the program; it must be asked for before the application
// object exists, which the shared test entry point makes.
const bool s_sharesContexts = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

} // namespace

namespace vantelo::test {

platform::AudioStreamBasicDescription pcm16Format(uint32_t channels)
{
    platform::AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.formatID = platform::kAudioFormatLinearPCM;
    format.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    format.bytesPerPacket = 2 * channels;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 2 * channels;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = 16;
    return format;
}

std::shared_ptr<platform::PixelBuffer> make2vuyPicture(int width, int height,
                                                       const std::function<YCbCr(int x, int y)> &colour)
{
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
    attributes.width = width;
    attributes.height = height;
    auto picture = platform::PixelBuffer::create(attributes);
    if (!picture)
        return nullptr;
    picture->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        uint8_t *row = picture->baseAddress() + std::size_t(y) * picture->bytesPerRow();
        for (int x = 0; x < width; x += 2) {
            const YCbCr left = colour(x, y);
            uint8_t *pair = row + std::size_t(x) * 2;
            pair[0] = left.cb;
            pair[1] = left.y;
            pair[2] = left.cr;
            // The last pair of an odd width holds one pixel.
            if (x + 1 < width)
                pair[3] = colour(x + 1, y).y;
        }
    }
    picture->unlockBaseAddress();
    return picture;
}

YCbCr grey(uint8_t luma)
{
    return YCbCr{luma, 128, 128};
}

int greyLevel(QRgb pixel, int tolerance)
{
    const int g = qGreen(pixel);
    if (std::abs(qRed(pixel) - g) > tolerance || std::abs(qBlue(pixel) - g) > tolerance)
        return -1;
    return g;
}

} // namespace vantelo::test
