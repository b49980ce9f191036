#include "KVRIOLib/decoding/KVRFFmpegDecoder.h"

#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRFrameScaler.h"
#include "KVRIOLib/decoding/KVRMutex.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

using platform::FourCC;
using platform::MediaTime;

namespace {

// Submitted samples remembered at most; a codec that swallows packets
// without pictures must not make the table grow for ever.
constexpr std::size_t kMaxSubmitted = 256;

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
    if (!KVRFrameScaler::canWritePixelFormat(m_pixelFormat))
        return false;
    if (m_outputDimensions.width <= 0 || m_outputDimensions.height <= (m_reverseField ? 1 : 0))
        return false;
    const AVCodec *codec = avcodec_find_decoder(m_codecContext->codec_id);
    if (!codec)
        return false;
    // Frame threads where the codec has them: long-GOP 1080 10-bit 4:2:2
    // H.264 keeps up at 59.94 only on several cores, and its pictures are
    // mostly one slice each, so slice threads alone would leave one core at
    // work. Frame threads (and reordering) hold a few pictures back; they
    // come out in later calls or at finish, and the consumer reorders anyway.
    m_codecContext->thread_count = KVRDecoder::decodingThreadCount();
    m_codecContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (!avcodec_is_open(m_codecContext)) {
        m_pictureMemory = KVRDecodedFramePool::install(m_codecContext);
        if (KVRMutex::openCodec(m_codecContext, codec) < 0)
            return false;
        m_codecOpened = true;
    }
    m_pixelBufferPool = KVRDecoder::createOutputPixelBufferPool(m_pixelFormat, m_outputDimensions);
    return m_pixelBufferPool != nullptr;
}

void KVRFFmpegDecoder::decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool)
{
    if (!sampleBuffer)
        return;
    const MediaTime pts = sampleBuffer->presentationTime();
    if (!m_pixelBufferPool) {
        // Set up failed (or never ran): the sample can't become a picture,
        // and the consumer must hear so to keep its frame count in step.
        if (m_delegate && !sampleBuffer->doNotDisplay())
            m_delegate->decodingFailedForPresentationTimestamp(pts);
        return;
    }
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
    m_submitted.emplace(pts.value(), Submitted{m_packet->duration, sampleBuffer->doNotDisplay(), m_sequence++,
                                               sampleBuffer->decodeTime()});

    decodePacket(m_packet);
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
    decodePacket(nullptr);
    // Draining ends the stream for the codec; a later decode starts it afresh.
    avcodec_flush_buffers(m_codecContext);
    m_submitted.clear();
}

void KVRFFmpegDecoder::decodePacket(const AVPacket *packet)
{
    int sent = avcodec_send_packet(m_codecContext, packet);
    while (sent == AVERROR(EAGAIN)) {
        // The codec hands out pictures before it takes more.
        receiveFrames();
        sent = avcodec_send_packet(m_codecContext, packet);
    }
    if (sent < 0 && sent != AVERROR_EOF) {
        // Decoded at once, the error is this packet's; with frame threads it
        // is that of the oldest packet still in the codec.
        if (packet && !(m_codecContext->active_thread_type & FF_THREAD_FRAME))
            failSubmitted(packet->pts);
        else
            failOldestSubmitted();
    }
    receiveFrames();
}

void KVRFFmpegDecoder::receiveFrames()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_codecContext, m_frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0) {
            // A picture that failed in a decoding thread: the oldest packet
            // in the codec. Later pictures still come.
            failOldestSubmitted();
            continue;
        }
        const int64_t pts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
        Submitted submitted;
        if (const auto it = submittedAt(pts); it != m_submitted.end()) {
            submitted = it->second;
            m_submitted.erase(it);
        }
        if (!submitted.doNotDisplay) {
            const auto sampleBuffer = sampleBufferForFrame(submitted.duration);
            // With the decoding time of the picture's own sample, not of the
            // sample just sent: frame threads hand a picture out several
            // samples later, and the consumer takes every frame presented
            // before the time given as seen.
            if (sampleBuffer && m_delegate)
                m_delegate->didDecompressSampleBuffer(sampleBuffer, submitted.decodeTime);
        }
        av_frame_unref(m_frame);
    }
}

std::multimap<int64_t, KVRFFmpegDecoder::Submitted>::iterator KVRFFmpegDecoder::submittedAt(int64_t pts)
{
    const auto it = m_submitted.lower_bound(pts);
    return it != m_submitted.end() && it->first == pts ? it : m_submitted.end();
}

void KVRFFmpegDecoder::failSubmitted(int64_t pts)
{
    const auto it = submittedAt(pts);
    const bool doNotDisplay = it != m_submitted.end() && it->second.doNotDisplay;
    if (it != m_submitted.end())
        m_submitted.erase(it);
    // A sample never to be shown leaves no gap: a report would have the
    // consumer fill one with a copy of a neighbouring frame.
    if (m_delegate && !doNotDisplay)
        m_delegate->decodingFailedForPresentationTimestamp(MediaTime(pts, m_timescale));
}

void KVRFFmpegDecoder::failOldestSubmitted()
{
    const auto oldest = std::min_element(m_submitted.begin(), m_submitted.end(), [](const auto &a, const auto &b) {
        return a.second.sequence < b.second.sequence;
    });
    if (oldest != m_submitted.end())
        failSubmitted(oldest->first);
}

std::shared_ptr<platform::SampleBuffer> KVRFFmpegDecoder::sampleBufferForFrame(int64_t duration)
{
    const int lineOffset = m_reverseField ? 1 : 0;
    if (m_frame->height - lineOffset <= 0)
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
        KVRFrameScaler::fillBlack(base, bytesPerRow, 1, m_pixelFormat);
        base += bytesPerRow;
    }
    // The scaler follows each picture's own size and format: a stream may
    // change either mid-way (a transport stream of joined programmes).
    const bool scaled = m_scaler.scale(m_frame, 0, m_frame->height - lineOffset, base, bytesPerRow,
                                       pixelBuffer->width(), pixelBuffer->height() - lineOffset, m_pixelFormat);
    pixelBuffer->unlockBaseAddress();
    if (!scaled)
        return nullptr;

    if (!m_outVideoFormatDescription)
        m_outVideoFormatDescription = platform::FormatDescription::createForImageBuffer(*pixelBuffer);
    platform::SampleBuffer::Timing timing;
    const int64_t pts = m_frame->pts != AV_NOPTS_VALUE ? m_frame->pts : m_frame->best_effort_timestamp;
    timing.presentationTime = MediaTime(pts, m_timescale);
    timing.duration = MediaTime(duration, m_timescale);
    timing.decodeTime = MediaTime::invalid();
    return platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer), m_outVideoFormatDescription, timing);
}
