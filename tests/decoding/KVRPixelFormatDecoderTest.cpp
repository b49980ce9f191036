#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRPixelFormatDecoder.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <cstring>
#include <vector>

// What only the pixel-format decoder does (stretching a still over the
// output); what every decoder does is in DecoderContractTest.cpp.

using platform::FourCC;
using platform::MediaTime;

namespace {

class Collector : public KVRDecoderDelegateProtocol
{
public:
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                   const MediaTime &decodingTimestamp) override
    {
        samples.push_back(sampleBuffer);
        decodingTimestamps.push_back(decodingTimestamp);
    }
    void decodingFailedForPresentationTimestamp(const MediaTime &presentationTimestamp) override
    {
        failures.push_back(presentationTimestamp);
    }
    std::vector<std::shared_ptr<platform::SampleBuffer>> samples;
    std::vector<MediaTime> decodingTimestamps;
    std::vector<MediaTime> failures;
};

// A BGRA picture, red on the left half, blue on the right.
std::shared_ptr<platform::PixelBuffer> redBluePicture(int width, int height)
{
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat32BGRA;
    attributes.width = width;
    attributes.height = height;
    auto buffer = platform::PixelBuffer::create(attributes);
    if (!buffer)
        return nullptr;
    buffer->lockBaseAddress();
    for (int y = 0; y < height; ++y) {
        uint8_t *row = buffer->baseAddress() + std::size_t(y) * buffer->bytesPerRow();
        for (int x = 0; x < width; ++x) {
            const uint8_t red[4] = {0, 0, 255, 255}, blue[4] = {255, 0, 0, 255};
            std::memcpy(row + x * 4, x < width / 2 ? red : blue, 4);
        }
    }
    buffer->unlockBaseAddress();
    return buffer;
}

std::shared_ptr<platform::SampleBuffer> pictureSample(std::shared_ptr<platform::PixelBuffer> picture, int64_t frame)
{
    platform::SampleBuffer::Timing timing{MediaTime(1, 25), MediaTime(frame, 25), MediaTime(frame, 25)};
    auto format = platform::FormatDescription::createForImageBuffer(*picture);
    return platform::SampleBuffer::createWithPixelBuffer(std::move(picture), format, timing);
}

} // namespace

TEST(KVRPixelFormatDecoder, StretchesAStillOverTheWholeOutputIn2vuy)
{
    auto picture = redBluePicture(4000, 3000);
    ASSERT_TRUE(picture);
    KVRPixelFormatDecoder decoder(platform::FormatDescription::createForImageBuffer(*picture));
    Collector collector;
    decoder.setDelegate(&collector);
    decoder.setOutputDimensions({1920, 1080});
    ASSERT_TRUE(decoder.setup());
    decoder.decodeSampleBuffer(pictureSample(picture, 7), false);

    ASSERT_EQ(collector.samples.size(), 1u);
    EXPECT_TRUE(collector.failures.empty());
    const auto &out = collector.samples.front();
    EXPECT_EQ(out->presentationTime(), MediaTime(7, 25));
    EXPECT_EQ(out->duration(), MediaTime(1, 25));
    EXPECT_FALSE(out->decodeTime().isValid());
    EXPECT_EQ(collector.decodingTimestamps.front(), MediaTime(7, 25));
    const auto &buffer = out->imageBuffer();
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormat(), FourCC("2vuy"));
    EXPECT_EQ(buffer->width(), 1920);
    EXPECT_EQ(buffer->height(), 1080);
    // Red in the left half (Cr high), blue in the right half (Cb high), down to the last row.
    for (const int row : {0, 540, 1079}) {
        const uint8_t *line = buffer->baseAddress() + std::size_t(row) * buffer->bytesPerRow();
        EXPECT_GT(line[2], 200) << row;               // Cr at the left edge
        EXPECT_LT(line[0], 128) << row;               // Cb at the left edge
        EXPECT_GT(line[1916 * 2], 200) << row;        // Cb at the right edge
        EXPECT_LT(line[1916 * 2 + 2], 128) << row;    // Cr at the right edge
    }
}
