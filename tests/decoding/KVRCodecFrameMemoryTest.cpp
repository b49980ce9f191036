#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRCodecFrameMemory.h"
#include "TestSupport.h"
#include "platform/SharedMemorySegment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// FNV-1a over the visible bytes of every plane of a picture.
uint64_t checksumOf(const AVFrame *frame)
{
    uint64_t hash = 1469598103934665603ull;
    const auto format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        const int rowBytes = av_image_get_linesize(format, frame->width, plane);
        const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(frame->height, descriptor->log2_chroma_h)
                                                  : frame->height;
        for (int row = 0; row < rows; ++row) {
            const uint8_t *line = frame->data[plane] + std::ptrdiff_t(row) * frame->linesize[plane];
            for (int i = 0; i < rowBytes; ++i)
                hash = (hash ^ line[i]) * 1099511628211ull;
        }
    }
    return hash;
}

struct Decoded
{
    std::vector<uint64_t> checksums;
    std::set<const uint8_t *> planeStarts; // of the first plane, every picture
    // A picture kept past the codec and the memory it was decoded into,
    // and its checksum when it came out.
    AVFrame *kept = nullptr;
    uint64_t keptChecksum = 0;
};

// Every picture of the file's video, decoded on `threads` threads into the
// codec's own buffers or, with `ownMemory`, into a KVRCodecFrameMemory's.
Decoded decodeAll(const char *file, int threads, bool ownMemory)
{
    Decoded decoded;
    const QByteArray path = vantelo::test::fixturePath(QString::fromLatin1(file)).toLocal8Bit();
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.constData(), nullptr, nullptr) != 0)
        return decoded;
    avformat_find_stream_info(format, nullptr);
    const AVCodec *codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    auto memory = std::make_unique<KVRCodecFrameMemory>();
    AVCodecContext *context = index >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (context && avcodec_parameters_to_context(context, format->streams[index]->codecpar) >= 0) {
        context->thread_count = threads;
        context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (ownMemory)
            memory->attach(context);
        if (avcodec_open2(context, codec, nullptr) == 0) {
            const auto receive = [&] {
                while (avcodec_receive_frame(context, frame) == 0) {
                    decoded.checksums.push_back(checksumOf(frame));
                    decoded.planeStarts.insert(frame->data[0]);
                    if (decoded.checksums.size() == 5) {
                        decoded.kept = av_frame_clone(frame);
                        decoded.keptChecksum = decoded.checksums.back();
                    }
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0)
                    receive();
                av_packet_unref(packet);
            }
            avcodec_send_packet(context, nullptr);
            receive();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    memory.reset();
    return decoded;
}

} // namespace

// Pictures decoded into the recycled memory are those the codec's own
// buffers give, for a codec on frame threads and one on slice threads; the
// planes that went are taken again (a long GOP of 100 pictures uses a few
// dozen at most); and a picture kept past its codec and the memory object
// keeps its pixels.
TEST(KVRCodecFrameMemory, DecodesTheSamePicturesReusingItsPlanesAndPicturesOutliveIt)
{
    struct Case
    {
        const char *file;
        int threads;
    };
    for (const Case c : {Case{"h264_longgop_index.ts", 4}, Case{"dnxhd_1080i25_2s.mov", 4}, Case{"mpeg2_422_1080i5994.mxf", 4}}) {
        SCOPED_TRACE(c.file);
        const Decoded reference = decodeAll(c.file, c.threads, false);
        Decoded own = decodeAll(c.file, c.threads, true);
        ASSERT_GE(reference.checksums.size(), 10u);
        EXPECT_EQ(own.checksums, reference.checksums);
        EXPECT_LE(own.planeStarts.size(), KVRCodecFrameMemory::kIdlePlanes + 2 * std::size_t(c.threads) + 4);
        ASSERT_TRUE(own.kept);
        EXPECT_EQ(checksumOf(own.kept), own.keptChecksum);
        av_frame_free(&own.kept);
        AVFrame *referenceKept = reference.kept;
        av_frame_free(&referenceKept);
    }
}

// A second codec of the same size while the first decodes (a clip cutting
// in) finds its first planes' memory already given: while a codec decodes
// into recycled memory, spares of its planes' sizes are kept ready.
TEST(KVRCodecFrameMemory, PlanesOfItsSizesAreKeptReadyWhileItLives)
{
    platform::SharedMemorySegment::releaseSpares();
    KVRCodecFrameMemory memory;
    {
        const QByteArray path = vantelo::test::fixturePath(QStringLiteral("dnxhd_1080i25_2s.mov")).toLocal8Bit();
        AVFormatContext *format = nullptr;
        ASSERT_EQ(avformat_open_input(&format, path.constData(), nullptr, nullptr), 0);
        avformat_find_stream_info(format, nullptr);
        const AVCodec *codec = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        ASSERT_GE(index, 0);
        AVCodecContext *context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, format->streams[index]->codecpar);
        memory.attach(context);
        ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
        AVPacket *packet = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        bool decoded = false;
        while (!decoded && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index && avcodec_send_packet(context, packet) == 0)
                decoded = avcodec_receive_frame(context, frame) == 0;
            av_packet_unref(packet);
        }
        EXPECT_TRUE(decoded);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        avformat_close_input(&format);
    }
    // The planes of KVRCodecFrameMemory::kReservedPictures 4:2:2 pictures
    // (a luma plane and two chroma planes of half its size each) kept
    // ready; the planes that went wait in the object, not among the spares.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t spare = 0;
    const std::size_t pictures = std::size_t(KVRCodecFrameMemory::kReservedPictures) * 1920 * 1080 * 2;
    while (std::chrono::steady_clock::now() < deadline) {
        spare = platform::SharedMemorySegment::spareBytes();
        if (spare >= pictures)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(spare, pictures) << "spares of the luma and chroma plane sizes";
    EXPECT_LT(spare, pictures + pictures / 4) << "more spares than the reserve";
}
