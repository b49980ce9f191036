#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRDecodedFramePool.h"
#include "KVRIOLib/Utilities/KVRHugePageMemory.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <memory>
#include <vector>

namespace {

struct ContextDeleter
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ParametersDeleter
{
    void operator()(AVCodecParameters *parameters) const { avcodec_parameters_free(&parameters); }
};
using Context = std::unique_ptr<AVCodecContext, ContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Parameters = std::unique_ptr<AVCodecParameters, ParametersDeleter>;

// A coded clip made here: its packets and what a decoder needs to open it.
struct Coded
{
    Parameters parameters;
    std::vector<Packet> packets;
};

// Frames of a moving pattern that differs on every row, column and plane,
// so a plane put at a wrong place or with a wrong row length shows.
Coded encode(const char *encoderName, AVPixelFormat format, int width, int height, int frames, int bFrames)
{
    Coded coded;
    const AVCodec *encoder = avcodec_find_encoder_by_name(encoderName);
    if (!encoder)
        return coded;
    Context context(avcodec_alloc_context3(encoder));
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    context->time_base = AVRational{1001, 30000};
    context->framerate = AVRational{30000, 1001};
    context->gop_size = 12;
    context->max_b_frames = bFrames;
    context->bit_rate = 20'000'000;
    if (avcodec_open2(context.get(), encoder, nullptr) < 0)
        return coded;
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    const int bytesPerSample = descriptor->comp[0].depth > 8 ? 2 : 1;
    const auto collect = [&] {
        Packet packet(av_packet_alloc());
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            coded.packets.push_back(std::move(packet));
            packet.reset(av_packet_alloc());
        }
    };
    for (int n = 0; n < frames; ++n) {
        Frame frame(av_frame_alloc());
        frame->format = format;
        frame->width = width;
        frame->height = height;
        frame->pts = n;
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return Coded{};
        for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
            const int planeWidth = plane == 0 ? width : AV_CEIL_RSHIFT(width, descriptor->log2_chroma_w);
            const int planeHeight = plane == 0 ? height : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
            for (int y = 0; y < planeHeight; ++y) {
                for (int x = 0; x < planeWidth; ++x) {
                    const int value = 64 + (x * 3 + y * 5 + n * 7 + plane * 50) % 128;
                    uint8_t *row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
                    if (bytesPerSample == 2)
                        reinterpret_cast<uint16_t *>(row)[x] = uint16_t(value * 4);
                    else
                        row[x] = uint8_t(value);
                }
            }
        }
        if (avcodec_send_frame(context.get(), frame.get()) < 0)
            return Coded{};
        collect();
    }
    avcodec_send_frame(context.get(), nullptr);
    collect();
    coded.parameters.reset(avcodec_parameters_alloc());
    avcodec_parameters_from_context(coded.parameters.get(), context.get());
    return coded;
}

// The visible picture of a frame, plane by plane, row by row.
std::vector<uint8_t> visiblePicture(const AVFrame &frame)
{
    std::vector<uint8_t> bytes;
    int rowBytes[4] = {};
    av_image_fill_linesizes(rowBytes, AVPixelFormat(frame.format), frame.width);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    for (int plane = 0; plane < 4 && frame.data[plane]; ++plane) {
        const int rows = plane == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            const uint8_t *row = frame.data[plane] + std::ptrdiff_t(y) * frame.linesize[plane];
            bytes.insert(bytes.end(), row, row + rowBytes[plane]);
        }
    }
    return bytes;
}

struct Decoded
{
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::vector<int>> rowLengths;
    bool failed = false;
};

// Decodes every packet with a codec of its own (the shared pools or
// FFmpeg's own buffers), then lets the codec go.
Decoded decode(const Coded &coded, bool sharedPools, int threadCount)
{
    Decoded decoded;
    const AVCodec *codec = avcodec_find_decoder(coded.parameters->codec_id);
    // Declared first, so that it goes last: after the codec has closed.
    KVRDecodedFramePool::User user;
    Context context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), coded.parameters.get());
    context->thread_count = threadCount;
    context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (sharedPools)
        user = KVRDecodedFramePool::install(context.get());
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        decoded.failed = true;
        return decoded;
    }
    Frame frame(av_frame_alloc());
    const auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            decoded.pictures.push_back(visiblePicture(*frame));
            decoded.rowLengths.push_back({frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]});
            av_frame_unref(frame.get());
        }
    };
    for (const Packet &packet : coded.packets) {
        if (avcodec_send_packet(context.get(), packet.get()) < 0)
            decoded.failed = true;
        receive();
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return decoded;
}

struct Case
{
    const char *name;
    const char *encoder;
    AVPixelFormat format;
    int width;
    int height;
    int bFrames;
    bool hugePicture; // a picture of a huge page (2 MB) or more: mapped apart
};

const Case kCases[] = {
    {"ProRes 422 10-bit", "prores_ks", AV_PIX_FMT_YUV422P10LE, 1280, 720, 0, true},
    {"MPEG-2 4:2:2 long GOP", "mpeg2video", AV_PIX_FMT_YUV422P, 720, 608, 2, false},
    {"H.264 long GOP, odd size", "libx264", AV_PIX_FMT_YUV420P, 718, 406, 2, false},
};

constexpr int kFrames = 16;

// The case's clip; none, with a failure added, without its encoder.
Coded clipOf(const Case &c)
{
    Coded coded = encode(c.encoder, c.format, c.width, c.height, kFrames, c.bFrames);
    if (!coded.parameters)
        ADD_FAILURE() << "no " << c.encoder << " encoder to make the clip with";
    return coded;
}

} // namespace

// The pictures a codec writes into the shared pools are the ones it writes
// into FFmpeg's own buffers, laid out the same (row lengths included), with
// the codec's threads asking for buffers at once.
TEST(KVRDecodedFramePool, PicturesDecodedIntoTheSharedPoolsAreFFmpegsOwnLaidOutTheSame)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Coded coded = clipOf(c);
        if (!coded.parameters)
            continue;
        const Decoded own = decode(coded, false, 4);
        const Decoded pooled = decode(coded, true, 4);
        ASSERT_FALSE(own.failed);
        ASSERT_FALSE(pooled.failed);
        ASSERT_EQ(own.pictures.size(), std::size_t(kFrames));
        ASSERT_EQ(pooled.pictures.size(), own.pictures.size());
        for (std::size_t n = 0; n < own.pictures.size(); ++n) {
            EXPECT_EQ(pooled.rowLengths[n], own.rowLengths[n]) << "picture " << n;
            EXPECT_TRUE(pooled.pictures[n] == own.pictures[n]) << "picture " << n;
        }
    }
}

// Each clip opens a codec of its own: while another decoder lives (the
// other channel's, or the next clip's opened ahead), the next codec takes
// the buffers the last one gave back instead of new memory. Once the last
// decoder has gone, nothing is kept, mapped apart or from the heap.
TEST(KVRDecodedFramePool, ACodecOpenedAfterAnotherTakesTheBuffersItGaveBackAndNothingIsKeptOnceNoneIsOpen)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Coded coded = clipOf(c);
        if (!coded.parameters)
            continue;
        Decoded first;
        std::size_t made = 0;
        {
            Context other(avcodec_alloc_context3(avcodec_find_decoder(coded.parameters->codec_id)));
            const KVRDecodedFramePool::User otherUser = KVRDecodedFramePool::install(other.get());
            const std::size_t before = KVRDecodedFramePool::buffersMade();
            first = decode(coded, true, 1);
            ASSERT_FALSE(first.failed);
            made = KVRDecodedFramePool::buffersMade();
            EXPECT_GT(made, before);
            EXPECT_GT(KVRDecodedFramePool::spareBytes(), 0u);
            if (c.hugePicture && KVRHugePageMemory::hugePageSize() > 0)
                EXPECT_GE(KVRDecodedFramePool::mappedBytes(), KVRDecodedFramePool::spareBytes());
            else
                EXPECT_EQ(KVRDecodedFramePool::mappedBytes(), 0u);
            for (int clip = 0; clip < 3; ++clip) {
                const Decoded next = decode(coded, true, 1);
                ASSERT_FALSE(next.failed);
                EXPECT_EQ(next.pictures, first.pictures);
                EXPECT_EQ(KVRDecodedFramePool::buffersMade(), made) << "clip " << clip;
            }
        }
        EXPECT_EQ(KVRDecodedFramePool::spareBytes(), 0u) << "spare buffers kept with no decoder open";
        EXPECT_EQ(KVRDecodedFramePool::mappedBytes(), 0u) << "pictures left mapped with no decoder open";
        const Decoded alone = decode(coded, true, 1);
        ASSERT_FALSE(alone.failed);
        EXPECT_EQ(alone.pictures, first.pictures);
        EXPECT_GT(KVRDecodedFramePool::buffersMade(), made);
        EXPECT_EQ(KVRDecodedFramePool::spareBytes(), 0u);
        EXPECT_EQ(KVRDecodedFramePool::mappedBytes(), 0u);
    }
}
