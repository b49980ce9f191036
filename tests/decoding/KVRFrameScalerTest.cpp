#include "KVRIOLib/decoding/KVRFrameScaler.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FrameDeleter {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};

// A planar 4:2:2 (or 4:2:0) picture of an odd width with distinct Y, Cb and
// Cr values.
std::unique_ptr<AVFrame, FrameDeleter> oddWidthPicture(int width, int height,
                                                       AVPixelFormat format = AV_PIX_FMT_YUV422P)
{
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    const int chromaRows = format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
    for (int row = 0; row < height; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], 100, width);
    for (int row = 0; row < chromaRows; ++row) {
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
        // Exactly the rows asked for, then a guard band that nothing may touch.
        const std::size_t rowsBytes = c.bytesPerRow * height;
        std::vector<uint8_t> out(rowsBytes + 256, 0xEE);
        KVRFrameScaler scaler;
        EXPECT_EQ(scaler.scale(frame.get(), 0, height, out.data(), c.bytesPerRow, width, height, c.format),
                  c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(out.front(), 0xEE);
        }
        EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(rowsBytes), out.end(),
                                [](uint8_t b) { return b == 0xEE; }))
            << "written past the last row";
    }
}

// The scaler writes whole groups of pixels past the width; rows without room
// for them still get exactly their own pixels, the same as roomy rows get,
// and nothing past the last row changes.
TEST(KVRFrameScaler, TightRowsGetTheSamePixelsAsRoomyOnesAndNothingPastTheLastRow)
{
    const platform::FourCC formats[] = {platform::FourCC("2vuy"), platform::FourCC("BGRA"), platform::FourCC(32)};
    for (const AVPixelFormat source : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P}) {
        const auto frame = oddWidthPicture(5, 4, source);
        ASSERT_TRUE(frame);
        for (const platform::FourCC format : formats) {
            for (const int width : {5, 3, 7, 18}) {
                SCOPED_TRACE(std::to_string(source) + " to " + format.toString().toStdString() + " "
                             + std::to_string(width));
                const int height = 4;
                const std::size_t rowBytes = format == platform::FourCC("2vuy") ? std::size_t(width + 1) / 2 * 4
                                                                                : std::size_t(width) * 4;
                const std::size_t roomyRowBytes = 256;
                std::vector<uint8_t> roomy(roomyRowBytes * height, 0xEE);
                std::vector<uint8_t> tight(rowBytes * height + 256, 0xEE);
                KVRFrameScaler scaler;
                ASSERT_TRUE(scaler.scale(frame.get(), 0, 4, roomy.data(), roomyRowBytes, width, height, format));
                ASSERT_TRUE(scaler.scale(frame.get(), 0, 4, tight.data(), rowBytes, width, height, format));
                // libswscale leaves the last pixel of an odd-width ARGB row
                // unwritten whatever the row: compared up to it.
                const std::size_t compared =
                    format == platform::FourCC(32) && width % 2 ? rowBytes - 4 : rowBytes;
                for (int row = 0; row < height; ++row) {
                    EXPECT_TRUE(std::equal(tight.begin() + std::ptrdiff_t(row * rowBytes),
                                           tight.begin() + std::ptrdiff_t(row * rowBytes + compared),
                                           roomy.begin() + std::ptrdiff_t(row * roomyRowBytes)))
                        << "row " << row;
                }
                EXPECT_TRUE(std::all_of(tight.begin() + std::ptrdiff_t(rowBytes * height), tight.end(),
                                        [](uint8_t b) { return b == 0xEE; }))
                    << "written past the last row";
            }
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

// Planar 4:2:2 goes to '2vuy' without the scaler, many pixels at a time where
// the processor allows: every width (whole groups, a remainder, an odd last
// pixel) gets for each sample the code it rounds to, 10-bit codes to the
// nearest 8-bit one and anything past 1020, stray values above 10 bits
// included, held at 255.
TEST(KVRFrameScaler, Planar422SamplesBecomeTheirRounded2vuyCodesAtEveryWidth)
{
    const std::vector<uint16_t> tenBitValues = {0,    1,    2,    3,    5,    6,   64,   65,   66,   511, 512,
                                                513,  940,  941,  942,  1019, 1020, 1021, 1022, 1023, 1024,
                                                2047, 4096, 32767, 32768, 65533, 65534, 65535};
    struct Case {
        AVPixelFormat format;
        int shift;
    };
    for (const Case c : {Case{AV_PIX_FMT_YUV422P, 0}, Case{AV_PIX_FMT_YUV422P10LE, 2}}) {
        for (const int width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 50, 1920}) {
            SCOPED_TRACE(std::to_string(c.format) + " width " + std::to_string(width));
            constexpr int height = 3;
            std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
            frame->format = c.format;
            frame->width = width;
            frame->height = height;
            ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
            // Each plane walks the table from its own start, so that every
            // value lands in every lane over the rows.
            const auto valueAt = [&](int plane, int row, int x) -> int {
                const int index = plane * 7 + row * 5 + x;
                return c.shift == 0 ? (index * 37 + plane) % 256
                                    : tenBitValues[std::size_t(index) % tenBitValues.size()];
            };
            for (int plane = 0; plane < 3; ++plane) {
                const int samples = plane == 0 ? width : (width + 1) / 2;
                for (int row = 0; row < height; ++row) {
                    uint8_t *line = frame->data[plane] + std::ptrdiff_t(row) * frame->linesize[plane];
                    for (int x = 0; x < samples; ++x) {
                        if (c.shift == 0)
                            line[x] = uint8_t(valueAt(plane, row, x));
                        else
                            reinterpret_cast<uint16_t *>(line)[x] = uint16_t(valueAt(plane, row, x));
                    }
                }
            }
            const auto code = [&](int value) {
                return c.shift == 0 ? value : std::min((value + 2) >> 2, 255);
            };
            const std::size_t rowBytes = std::size_t(width + 1) / 2 * 4;
            std::vector<uint8_t> out(rowBytes * height + 64, 0xEE);
            KVRFrameScaler scaler;
            ASSERT_TRUE(scaler.scale(frame.get(), 0, height, out.data(), rowBytes, width, height,
                                     platform::FourCC("2vuy")));
            int wrong = 0;
            for (int row = 0; row < height; ++row) {
                for (int x = 0; x < width; ++x) {
                    const uint8_t *pair = out.data() + std::size_t(row) * rowBytes + std::size_t(x / 2) * 4;
                    const int expected[3] = {code(valueAt(1, row, x / 2)), code(valueAt(0, row, x)),
                                             code(valueAt(2, row, x / 2))};
                    const int got[3] = {pair[0], pair[1 + 2 * (x % 2)], pair[2]};
                    for (int k = 0; k < 3; ++k) {
                        if (got[k] != expected[k] && ++wrong <= 5)
                            ADD_FAILURE() << "row " << row << " pixel " << x << " component " << k << ": "
                                          << got[k] << ", not " << expected[k];
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_TRUE(std::all_of(out.begin() + std::ptrdiff_t(rowBytes * height), out.end(),
                                    [](uint8_t b) { return b == 0xEE; }))
                << "written past the last row";
        }
    }
}
