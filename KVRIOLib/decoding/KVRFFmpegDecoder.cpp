#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"

#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRMutex.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>

using platform::FourCC;
using platform::MediaTime;

namespace {

// Submitted samples remembered at most; a codec that swallows packets
// without pictures must not make the table grow for ever.
constexpr std::size_t kMaxSubmitted = 256;

AVPixelFormat scalerDestinationFormat(FourCC pixelFormat)
{
    switch (pixelFormat.value()) {
    case 32:
        return AV_PIX_FMT_ARGB;
    case FourCC("BGRA").value():
        return AV_PIX_FMT_BGRA;
    case FourCC("2vuy").value():
        return AV_PIX_FMT_UYVY422;
    default:
        return AV_PIX_FMT_NONE;
    }
}

} // namespace

KVRFFmpegDecoder::KVRFFmpegDecoder(AVCodecContext *codecContext, bool reverseField)
    : m_codecContext(codecContext), m_reverseField(reverseField)
{
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_codecContext)
        m_outputDimensions = {m_codecContext->width, m_codecContext->height};
}

KVRFFmpegDecoder::~KVRFFmpegDecoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_swsContext);
    if (m_codecOpened && m_codecContext && avcodec_is_open(m_codecContext)) {
        KVRMutex::Locker locker;
        avcodec_close(m_codecContext);
    }
}

bool KVRFFmpegDecoder::setup()
{
    if (!m_codecContext || !m_frame || !m_packet)
        return false;
    // Refused here rather than frame by frame: no scaler can write any other format.
    if (scalerDestinationFormat(m_pixelFormat) == AV_PIX_FMT_NONE)
        return false;
    if (m_outputDimensions.width <= 0 || m_outputDimensions.height <= (m_reverseField ? 1 : 0))
        return false;
    const AVCodec *codec = avcodec_find_decoder(m_codecContext->codec_id);
    if (!codec)
        return false;
    // Each picture comes out at once, not held back for reordering; the
    // consumer orders them itself. Low delay rules out frame threading, so
    // the codec's slices are decoded in parallel instead.
    m_codecContext->flags |= AV_CODEC_FLAG_LOW_DELAY;
    m_codecContext->thread_count = 0;
    m_codecContext->thread_type = FF_THREAD_SLICE;
    {
        KVRMutex::Locker locker;
        if (!avcodec_is_open(m_codecContext)) {
            if (avcodec_open2(m_codecContext, codec, nullptr) < 0)
                return false;
            m_codecOpened = true;
        }
    }
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = m_pixelFormat;
    attributes.width = m_outputDimensions.width;
    attributes.height = m_outputDimensions.height;
    attributes.global = true;
    m_pixelBufferPool = platform::PixelBufferPool::create(attributes);
    return m_pixelBufferPool != nullptr;
}

void KVRFFmpegDecoder::decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool)
{
    if (!sampleBuffer || !m_pixelBufferPool)
        return;
    const MediaTime pts = sampleBuffer->presentationTime();
    av_packet_unref(m_packet);
    if (sampleBuffer->dataBuffer().referenceInto(m_packet) < 0) {
        if (m_delegate)
            m_delegate->decodingFailedForPresentationTimestamp(pts);
        return;
    }
    m_packet->pts = pts.value();
    m_packet->dts = sampleBuffer->decodeTime().isValid() ? sampleBuffer->decodeTime().value() : AV_NOPTS_VALUE;
    m_packet->duration = int32_t(sampleBuffer->duration().value());
    m_timescale = pts.timescale();

    if (m_submitted.size() >= kMaxSubmitted)
        m_submitted.erase(m_submitted.begin());
    // A sample decoded only as a reference for the next ones must never be
    // shown, whichever decode call its picture comes out of.
    m_submitted[pts.value()] = {m_packet->duration, sampleBuffer->doNotDisplay()};

    decodePacket(m_packet, sampleBuffer->decodeTime());
    av_packet_unref(m_packet);
}

void KVRFFmpegDecoder::flush()
{
    if (m_codecContext && avcodec_is_open(m_codecContext))
        avcodec_flush_buffers(m_codecContext);
    m_submitted.clear();
}

void KVRFFmpegDecoder::finish()
{
    if (!m_pixelBufferPool)
        return;
    decodePacket(nullptr, MediaTime::zero());
    // Draining ends the stream for the codec; a later decode starts it afresh.
    avcodec_flush_buffers(m_codecContext);
    m_submitted.clear();
}

void KVRFFmpegDecoder::decodePacket(const AVPacket *packet, const MediaTime &decodingTimestamp)
{
    const int sent = avcodec_send_packet(m_codecContext, packet);
    if (sent < 0 && sent != AVERROR_EOF) {
        if (packet) {
            m_submitted.erase(packet->pts);
            if (m_delegate)
                m_delegate->decodingFailedForPresentationTimestamp(MediaTime(packet->pts, m_timescale));
        }
        if (sent != AVERROR(EAGAIN))
            return;
    }
    for (;;) {
        const int received = avcodec_receive_frame(m_codecContext, m_frame);
        if (received < 0)
            return; // EAGAIN: the codec wants more; EOF: drained; else reported at send
        const int64_t pts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
        Submitted submitted;
        if (const auto it = m_submitted.find(pts); it != m_submitted.end()) {
            submitted = it->second;
            m_submitted.erase(it);
        }
        if (!submitted.doNotDisplay) {
            const auto sampleBuffer = sampleBufferForFrame(submitted.duration);
            if (sampleBuffer && m_delegate)
                m_delegate->didDecompressSampleBuffer(sampleBuffer, decodingTimestamp);
        }
        av_frame_unref(m_frame);
    }
}

std::shared_ptr<platform::SampleBuffer> KVRFFmpegDecoder::sampleBufferForFrame(int64_t duration)
{
    const AVPixelFormat destinationFormat = scalerDestinationFormat(m_pixelFormat);
    const int lineOffset = m_reverseField ? 1 : 0;
    // The scaler follows each picture's own size and format: a stream may
    // change either mid-way (a transport stream of joined programmes).
    m_swsContext = sws_getCachedContext(m_swsContext, m_frame->width, m_frame->height - lineOffset,
                                        AVPixelFormat(m_frame->format), m_outputDimensions.width,
                                        m_outputDimensions.height - lineOffset, destinationFormat, SWS_BILINEAR,
                                        nullptr, nullptr, nullptr);
    if (!m_swsContext || m_frame->height - lineOffset <= 0)
        return nullptr;

    auto pixelBuffer = m_pixelBufferPool->createPixelBuffer();
    if (!pixelBuffer)
        return nullptr;
    if (pixelBuffer->lockBaseAddress() != platform::PixelBufferResult::Success)
        return nullptr;
    uint8_t *base = pixelBuffer->baseAddress();
    const std::size_t bytesPerRow = pixelBuffer->bytesPerRow();
    if (m_reverseField) {
        // Black first row; the picture moves down one line and loses its last.
        if (destinationFormat == AV_PIX_FMT_UYVY422) {
            static const uint8_t black[4] = {0x80, 0x10, 0x80, 0x10};
            for (std::size_t x = 0; x + 4 <= bytesPerRow; x += 4)
                std::memcpy(base + x, black, 4);
        } else {
            std::memset(base, 0, bytesPerRow);
        }
        base += bytesPerRow;
    }
    uint8_t *destination[4] = {base, nullptr, nullptr, nullptr};
    int destinationStride[4] = {int(bytesPerRow), 0, 0, 0};
    sws_scale(m_swsContext, m_frame->data, m_frame->linesize, 0, m_frame->height - lineOffset, destination,
              destinationStride);
    pixelBuffer->unlockBaseAddress();

    if (!m_outVideoFormatDescription)
        m_outVideoFormatDescription = platform::FormatDescription::createForImageBuffer(*pixelBuffer);
    platform::SampleBuffer::Timing timing;
    const int64_t pts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
    timing.presentationTime = MediaTime(pts, m_timescale);
    timing.duration = MediaTime(duration, m_timescale);
    timing.decodeTime = MediaTime::invalid();
    return platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer), m_outVideoFormatDescription, timing);
}
