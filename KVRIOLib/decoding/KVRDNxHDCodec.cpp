#include "KVRIOLib/decoding/KVRDNxHDCodec.h"

#include "KVRIOLib/decoding/KVRMutex.h"
#include "platform/PixelBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>

using platform::FourCC;

namespace {

constexpr int32_t kFailure = -1;

FourCC pixelFormatForComponentType(int32_t componentType)
{
    switch (componentType) {
    case 2:
        return platform::kPixelFormat422YpCbCr8;
    case 4:
        return platform::kPixelFormat32ARGB;
    case 8:
        return platform::kPixelFormat32BGRA;
    default:
        return FourCC();
    }
}

// One picture converted to '2vuy' in bands, one band a job.
struct Bands {
    const AVFrame *frame = nullptr;
    uint8_t *target = nullptr;
    std::size_t rowBytes = 0;
    int count = 0;
    std::atomic<bool> failed{false}; // set by any job
    // Counted up by each job as it ends, read once execute2 has returned:
    // the codec's threads hand their jobs back through atomics of their own
    // library, which a thread checker does not see; this count makes the
    // bands' reads and the picture's writes visibly come before what the
    // caller does next.
    std::atomic<int> finished{0};
};

int convertBand(AVCodecContext *, void *argument, int job, int)
{
    auto *bands = static_cast<Bands *>(argument);
    const int height = bands->frame->height;
    const int top = height * job / bands->count;
    const int bottom = height * (job + 1) / bands->count;
    if (bottom > top
        && !KVRFrameScaler::convertPlanar422Band(bands->frame, top, bottom - top,
                                                 bands->target + std::size_t(top) * bands->rowBytes, bands->rowBytes))
        bands->failed.store(true);
    bands->finished.fetch_add(1, std::memory_order_release);
    return 0;
}

} // namespace

KVRDNxHDCodec::~KVRDNxHDCodec()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    if (m_codecContext) {
        KVRMutex::Locker locker;
        avcodec_free_context(&m_codecContext);
    }
}

bool KVRDNxHDCodec::open()
{
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    return m_frame && m_packet && avcodec_find_decoder(AV_CODEC_ID_DNXHD);
}

int32_t KVRDNxHDCodec::SetCompressionID(int32_t compressionID)
{
    m_compressionID = compressionID;
    return 0;
}

int32_t KVRDNxHDCodec::SetInputOutputDataTypes(const KVRDNxHDUncompressedInfo &info, int32_t operation)
{
    m_info = info;
    m_operation = operation;
    return pixelFormatForComponentType(info.componentType) == FourCC() ? kFailure : 0;
}

int32_t KVRDNxHDCodec::SetRowBytesForDecode(int32_t rowBytes)
{
    m_rowBytes = rowBytes;
    return rowBytes > 0 ? 0 : kFailure;
}

int32_t KVRDNxHDCodec::SetNumThreadsForDecode(int32_t threads)
{
    // Takes effect when the codec opens, at the first frame.
    if (threads < 1 || m_codecContext)
        return kFailure;
    m_threadCount = threads;
    return 0;
}

int32_t KVRDNxHDCodec::DecodeFrame(const uint8_t *compressed, uint8_t *target, std::size_t compressedLength,
                                   std::size_t targetSize)
{
    const FourCC pixelFormat = pixelFormatForComponentType(m_info.componentType);
    if (!compressed || !target || compressedLength == 0 || compressedLength > std::size_t(INT32_MAX)
        || m_operation != kOperationDecode || pixelFormat == FourCC() || m_rowBytes <= 0 || !m_frame || !m_packet)
        return kFailure;
    if (!m_codecContext) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_DNXHD);
        if (!codec)
            return AVERROR_DECODER_NOT_FOUND;
        m_codecContext = avcodec_alloc_context3(codec);
        if (!m_codecContext)
            return AVERROR(ENOMEM);
        // Slice threads: each call hands back the picture of the frame it
        // was given, which frame threads (holding pictures back) cannot do.
        // A 1080 DNxHD picture has 68 rows of macroblocks to share out.
        m_codecContext->thread_count = m_threadCount;
        m_codecContext->thread_type = FF_THREAD_SLICE;
        m_pictureMemory = KVRDecodedFramePool::install(m_codecContext);
        const int opened = KVRMutex::openCodec(m_codecContext, codec);
        if (opened < 0) {
            {
                KVRMutex::Locker locker;
                avcodec_free_context(&m_codecContext);
            }
            m_pictureMemory = {};
            return opened;
        }
    }

    // libavcodec reads a little past the end of a frame: the bytes go into
    // a packet with its padding.
    av_packet_unref(m_packet);
    int status = av_new_packet(m_packet, int(compressedLength));
    if (status < 0)
        return status;
    std::memcpy(m_packet->data, compressed, compressedLength);
    status = avcodec_send_packet(m_codecContext, m_packet);
    av_packet_unref(m_packet);
    if (status < 0)
        return status;
    status = avcodec_receive_frame(m_codecContext, m_frame);
    if (status < 0)
        return status;

    // The picture must fit the target as configured.
    const std::size_t rowBytes = std::size_t(m_rowBytes);
    int32_t result = 0;
    if (m_frame->width <= 0 || m_frame->height <= 0
        || platform::PixelBuffer::minimumBytesPerRow(pixelFormat, m_frame->width) > rowBytes
        || rowBytes * std::size_t(m_frame->height) > targetSize)
        result = kFailure;
    else if (!convert(target, rowBytes, pixelFormat))
        result = kFailure;
    av_frame_unref(m_frame);
    return result;
}

bool KVRDNxHDCodec::convert(uint8_t *target, std::size_t rowBytes, FourCC pixelFormat)
{
    const bool planar422 = m_frame->format == AV_PIX_FMT_YUV422P || m_frame->format == AV_PIX_FMT_YUV422P10LE;
    if (pixelFormat != platform::kPixelFormat422YpCbCr8 || !planar422)
        return m_scaler.scale(m_frame, 0, m_frame->height, target, rowBytes, m_frame->width, m_frame->height,
                              pixelFormat);
    // The common case, converted in bands by the codec's own slice threads,
    // idle between pictures: on one thread the conversion would take as
    // long as the threads' share of the decoding.
    Bands bands;
    bands.frame = m_frame;
    bands.target = target;
    bands.rowBytes = rowBytes;
    bands.count = std::max(1, m_codecContext->thread_count);
    m_codecContext->execute2(m_codecContext, convertBand, &bands, nullptr, bands.count);
    return bands.finished.load(std::memory_order_acquire) == bands.count && !bands.failed.load();
}
