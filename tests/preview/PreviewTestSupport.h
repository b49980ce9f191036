#pragma once

// Helpers of the preview tests: sound formats, '2vuy' pictures made pixel by
// pixel, and a shown window holding a preview view.

#include "platform/AudioStreamBasicDescription.h"
#include "platform/PixelBuffer.h"

#include <QImage>
#include <QRgb>

#include <cstdint>
#include <functional>
#include <memory>

namespace vantelo::test {

// 48 kHz signed 16-bit packed interleaved PCM.
platform::AudioStreamBasicDescription pcm16Format(uint32_t channels);

// Y'CbCr of one picture pixel, 8-bit video range.
struct YCbCr
{
    uint8_t y = 16;
    uint8_t cb = 128;
    uint8_t cr = 128;
};

// A '2vuy' picture whose pixel (x, y) (y = 0 the top line) has the colour
// the function gives; the chroma of each pair is taken from its left pixel.
std::shared_ptr<platform::PixelBuffer> make2vuyPicture(int width, int height,
                                                       const std::function<YCbCr(int x, int y)> &colour);
// Grey levels of video range: 16 black, 235 white.
YCbCr grey(uint8_t luma);

// The grey level of a pixel (its green), or -1 when it is not grey within
// the tolerance.
int greyLevel(QRgb pixel, int tolerance = 3);

} // namespace vantelo::test
