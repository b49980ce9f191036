#include "KVRIOLib/decoding/KVRFrameScaler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

// A planar 4:2:2 picture of an odd width with distinct Y, Cb and Cr values.
std::unique_ptr<AVFrame, FrameDeleter> oddWidthPicture(int width, int height)
{
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV422P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    for (int row = 0; row < height; ++row) {
        std::memset(frame->data[0] + row * frame->linesize[0], 100, width);
        std::memset(frame->data[1] + row * frame->linesize[1], 90, (width + 1) / 2);
        std::memset(frame->data[2] + row * frame->linesize[2], 200, (width + 1) / 2);
    }
    return frame;
}

} // namespace

// Rows too short for the width are refused before anything is written, so a
// caller's tight buffer is never overrun; '2vuy' needs whole pixel pairs.
TEST(KVRFrameScaler, RowsThatCannotHoldTheWidthAreRefused)
{
    constexpr int width = 5;
    constexpr int height = 4;
    const auto frame = oddWidthPicture(width, height);
    ASSERT_TRUE(frame);

    struct Case {
        platform::FourCC format;
        std::size_t bytesPerRow;
        bool accepted;
    };
    const Case cases[] = {
        {platform::FourCC("2vuy"), width * 2, false}, // half a pair short
        {platform::FourCC("2vuy"), 12, true},
        {platform::FourCC("BGRA"), width * 4 - 1, false},
        {platform::FourCC("BGRA"), width * 4, true},
        {platform::FourCC(32), width * 4 - 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format.toString().toStdString() + " " + std::to_string(c.bytesPerRow));
        // Exactly the rows asked for: the sanitizer sees any write past them.
        std::vector<uint8_t> out(c.bytesPerRow * height, 0xEE);
        KVRFrameScaler scaler;
        EXPECT_EQ(scaler.scale(frame.get(), 0, height, out.data(), c.bytesPerRow, width, height, c.format),
                  c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(out.front(), 0xEE);
        }
    }
}

// The odd last pixel of a '2vuy' row takes its own Cb, Y and Cr and black for
// the missing partner.
TEST(KVRFrameScaler, AnOddWidthEndsWithAWholePair)
{
    constexpr int width = 5;
    const auto frame = oddWidthPicture(width, 2);
    ASSERT_TRUE(frame);
    std::vector<uint8_t> out(12 * 2, 0xEE);
    KVRFrameScaler scaler;
    ASSERT_TRUE(scaler.scale(frame.get(), 0, 2, out.data(), 12, width, 2, platform::FourCC("2vuy")));
    for (int row = 0; row < 2; ++row) {
        const uint8_t *last = out.data() + row * 12 + 8;
        EXPECT_EQ(last[0], 90);
        EXPECT_EQ(last[1], 100);
        EXPECT_EQ(last[2], 200);
        EXPECT_EQ(last[3], 16);
    }
}
