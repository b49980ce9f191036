#include "KVRIOLib/decoding/KVRVideoToolboxDecoder.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRMutex.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>

using platform::FourCC;
using platform::FormatDescription;
using platform::MediaTime;

namespace {

// Submitted samples remembered at most; a codec that swallows packets
// without pictures must not make the table grow for ever.
constexpr std::size_t kMaxSubmitted = 256;
// Field-order correction applies to standard-definition outputs only.
constexpr int kMaximumCorrectedOutputHeight = 719;

uint32_t codecTag(FourCC code)
{
    // libavcodec's tags are the four characters in memory order.
    const uint32_t v = code.value();
    return ((v >> 24) & 0xff) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | ((v << 24) & 0xff000000u);
}

QString describe(const FormatDescription &description)
{
    return QStringLiteral("'%1' %2 x %3")
        .arg(description.mediaSubType().toString())
        .arg(description.dimensions().width())
        .arg(description.dimensions().height());
}

// The decoder-specific information (descriptor tag 5) of an 'esds' atom's
// payload; empty when there is none.
QByteArray decoderSpecificInfo(const QByteArray &esds)
{
    const auto *data = reinterpret_cast<const uint8_t *>(esds.constData());
    const std::size_t size = std::size_t(esds.size());
    std::size_t at = 4; // version and flags
    auto readLength = [&](std::size_t &position, std::size_t &length) {
        length = 0;
        for (int i = 0; i < 4; ++i) {
            if (position >= size)
                return false;
            const uint8_t byte = data[position++];
            length = (length << 7) | (byte & 0x7f);
            if (!(byte & 0x80))
                return true;
        }
        return true;
    };
    while (at < size) {
        const uint8_t tag = data[at++];
        std::size_t length = 0;
        if (!readLength(at, length))
            return {};
        switch (tag) {
        case 0x03: // ES descriptor: ID, flags, then optional fields, then children
        {
            if (at + 3 > size)
                return {};
            const uint8_t flags = data[at + 2];
            at += 3;
            if (flags & 0x80)
                at += 2;
            if (flags & 0x40) {
                if (at >= size)
                    return {};
                at += 1 + data[at];
            }
            if (flags & 0x20)
                at += 2;
            break;
        }
        case 0x04: // decoder configuration: 13 bytes, then children
            at += 13;
            break;
        case 0x05:
            if (at + length > size)
                return {};
            return esds.mid(int(at), int(length));
        default:
            at += length;
            break;
        }
    }
    return {};
}

} // namespace

KVRVideoToolboxDecoder::KVRVideoToolboxDecoder(std::shared_ptr<const FormatDescription> videoFormatDescription)
    : m_videoFormatDescription(std::move(videoFormatDescription))
{
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_videoFormatDescription)
        return;
    const QSize size = m_videoFormatDescription->dimensions();
    m_outputDimensions = {size.width(), size.height()};
    if (m_videoFormatDescription->mediaSubType() == FourCC("mp2v")) {
        const uint64_t padding = imxTopPaddingForProfile(
            m_videoFormatDescription->extension(FormatDescription::kExtensionConformsToMPEG2VideoProfile).toUInt());
        if (padding > 0 && uint64_t(size.height()) > padding)
            m_outputDimensions.height = int32_t(size.height() - int(padding));
    }
}

KVRVideoToolboxDecoder::~KVRVideoToolboxDecoder()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    if (m_codecContext) {
        KVRMutex::Locker locker;
        avcodec_free_context(&m_codecContext);
    }
}

int64_t KVRVideoToolboxDecoder::framesNeededForPlayback() const
{
    const FourCC code = m_videoFormatDescription ? m_videoFormatDescription->mediaSubType() : FourCC();
    return (code == FourCC("avc1") || code == FourCC("mp4v")) ? 5 : 3;
}

int KVRVideoToolboxDecoder::threadCount() const
{
    return m_codecContext ? m_codecContext->thread_count : 0;
}

uint64_t KVRVideoToolboxDecoder::imxTopPaddingForProfile(uint32_t profile)
{
    switch (profile) {
    case FourCC("mx3n").value():
    case FourCC("mx4n").value():
    case FourCC("mx5n").value():
        return 26;
    case FourCC("mx3p").value():
    case FourCC("mx4p").value():
    case FourCC("mx5p").value():
        return 32;
    default:
        return 0;
    }
}

KVRVideoToolboxDecoder::FieldOrderCorrection KVRVideoToolboxDecoder::fieldOrderCorrection(int sourceHeight,
                                                                                         int outputHeight,
                                                                                         bool reverseField)
{
    FieldOrderCorrection correction;
    correction.outputHeight = outputHeight;
    if (outputHeight > kMaximumCorrectedOutputHeight)
        return correction;
    if (!reverseField && !(sourceHeight == 480 && outputHeight == 486))
        return correction;
    correction.applies = true;
    if (outputHeight == sourceHeight)
        correction.outputHeight = sourceHeight + 1;
    int d = outputHeight - sourceHeight;
    if (reverseField)
        d += d >= 0 ? 1 : -1;
    // Half of d, rounded away from zero.
    correction.verticalOffset = d / 2 + d % 2;
    return correction;
}

int KVRVideoToolboxDecoder::codecIDForCodecType(FourCC codecType)
{
    switch (codecType.value()) {
    case FourCC("apch").value():
    case FourCC("apcn").value():
    case FourCC("apco").value():
    case FourCC("apcs").value():
    case FourCC("ap4h").value():
    case FourCC("ap4x").value():
        return AV_CODEC_ID_PRORES;
    case FourCC("avc1").value():
        return AV_CODEC_ID_H264;
    case FourCC("mp1v").value():
        return AV_CODEC_ID_MPEG1VIDEO;
    case FourCC("mp2v").value():
        return AV_CODEC_ID_MPEG2VIDEO;
    case FourCC("mp4v").value():
        return AV_CODEC_ID_MPEG4;
    case FourCC("dvc ").value():
    case FourCC("dvcp").value():
    case FourCC("dv5n").value():
    case FourCC("dv5p").value():
    case FourCC("dvpp").value():
        return AV_CODEC_ID_DVVIDEO;
    case FourCC("jpeg").value():
    case FourCC("dmb1").value():
        return AV_CODEC_ID_MJPEG;
    case FourCC("SVQ1").value():
        return AV_CODEC_ID_SVQ1;
    case FourCC("SVQ3").value():
        return AV_CODEC_ID_SVQ3;
    case FourCC("h263").value():
        return AV_CODEC_ID_H263;
    case FourCC("cvid").value():
        return AV_CODEC_ID_CINEPAK;
    case FourCC("rle ").value():
        return AV_CODEC_ID_QTRLE;
    default:
        return AV_CODEC_ID_NONE;
    }
}

QByteArray KVRVideoToolboxDecoder::extradataForDescription(const FormatDescription &description)
{
    const QVariantMap atoms = description.extension(FormatDescription::kExtensionSampleDescriptionExtensionAtoms).toMap();
    const FourCC code = description.mediaSubType();
    if (code == FourCC("avc1"))
        return atoms.value(QStringLiteral("avcC")).toByteArray();
    if (code == FourCC("mp4v")) {
        const QByteArray esds = atoms.value(QStringLiteral("esds")).toByteArray();
        // The movie reader hands over the decoder-specific information
        // itself (it begins with a start code); a file's own atom wraps it.
        if (esds.startsWith(QByteArray("\x00\x00\x01", 3)))
            return esds;
        return decoderSpecificInfo(esds);
    }
    if (code == FourCC("SVQ3"))
        return atoms.value(QStringLiteral("SMI ")).toByteArray();
    return {};
}

bool KVRVideoToolboxDecoder::setup()
{
    if (!m_videoFormatDescription || !m_frame || !m_packet)
        return false;
    const FourCC code = m_videoFormatDescription->mediaSubType();
    const QSize videoSize = m_videoFormatDescription->dimensions();
    const auto failed = [&](int status) {
        KVRLogController::logMessageWithLevel(0, true, "Error creating decoder: %i (%s)", status,
                                              qPrintable(describe(*m_videoFormatDescription)));
        if (m_codecContext) {
            KVRMutex::Locker locker;
            avcodec_free_context(&m_codecContext);
        }
        m_pictureMemory = {};
        m_pixelBufferPool.reset();
        return false;
    };

    if (!KVRFrameScaler::canWritePixelFormat(m_pixelFormat))
        return failed(AVERROR(EINVAL));
    const AVCodec *codec = avcodec_find_decoder(AVCodecID(codecIDForCodecType(code)));
    if (!codec)
        return failed(AVERROR_DECODER_NOT_FOUND);

    // IMX pictures carry their blanking lines on top; they are decoded whole
    // and cropped when handed out.
    if (code == FourCC("mp2v")) {
        m_topPaddingPixels = imxTopPaddingForProfile(
            m_videoFormatDescription->extension(FormatDescription::kExtensionConformsToMPEG2VideoProfile).toUInt());
        m_isIMX = m_topPaddingPixels > 0;
    }
    // No size asked: the video's own (less the blanking of IMX).
    if (m_outputDimensions.width <= 0)
        m_outputDimensions.width = videoSize.width();
    if (m_outputDimensions.height <= 0)
        m_outputDimensions.height = videoSize.height() - int(m_topPaddingPixels);
    m_correction = {};
    m_correction.outputHeight = m_outputDimensions.height;
    if (!m_isIMX) {
        m_correction = fieldOrderCorrection(videoSize.height(), m_outputDimensions.height, m_reverseField);
        m_outputDimensions.height = m_correction.outputHeight;
    }
    if (m_outputDimensions.width <= 0 || m_outputDimensions.height <= 0)
        return failed(AVERROR(EINVAL));

    m_codecContext = avcodec_alloc_context3(codec);
    if (!m_codecContext)
        return failed(AVERROR(ENOMEM));
    m_codecContext->width = videoSize.width();
    m_codecContext->height = videoSize.height();
    m_codecContext->codec_tag = codecTag(code);
    const QByteArray extradata = extradataForDescription(*m_videoFormatDescription);
    if (!extradata.isEmpty()) {
        m_codecContext->extradata =
            static_cast<uint8_t *>(av_mallocz(std::size_t(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_codecContext->extradata)
            return failed(AVERROR(ENOMEM));
        std::memcpy(m_codecContext->extradata, extradata.constData(), std::size_t(extradata.size()));
        m_codecContext->extradata_size = int(extradata.size());
    }
    // Frame threads where the codec has them (H.264, ProRes: long-GOP 1080
    // 10-bit 4:2:2 needs several cores to keep up at 59.94), slice threads
    // otherwise. Frame threads hold a few pictures back; they come out in
    // later calls, at flush or at finish, and the consumers reorder anyway.
    m_codecContext->thread_count = KVRDecoder::decodingThreadCount();
    m_codecContext->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    m_pictureMemory = KVRDecodedFramePool::install(m_codecContext);
    const int opened = KVRMutex::openCodec(m_codecContext, codec);
    if (opened < 0)
        return failed(opened);

    m_pixelBufferPool = KVRDecoder::createOutputPixelBufferPool(m_pixelFormat, m_outputDimensions);
    if (!m_pixelBufferPool)
        return failed(int(platform::PixelBufferResult::PoolAllocationFailed));
    return true;
}

void KVRVideoToolboxDecoder::reportFailure(const MediaTime &presentationTime)
{
    if (m_delegate)
        m_delegate->decodingFailedForPresentationTimestamp(presentationTime);
}

void KVRVideoToolboxDecoder::decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                                bool shouldOutput)
{
    if (!sampleBuffer)
        return;
    const MediaTime pts = sampleBuffer->presentationTime();
    m_timescale = pts.timescale();
    if (!m_codecContext || !m_pixelBufferPool) {
        // No decoder was made: each sample asked for fails as a decoding
        // error does; one never to be shown leaves no gap to report.
        if (shouldOutput && !sampleBuffer->doNotDisplay()) {
            KVRLogController::logMessageWithLevel(1, false, "Decoding failed. Error: %i", AVERROR(EINVAL));
            reportFailure(pts);
        }
        return;
    }
    av_packet_unref(m_packet);
    const int referenced = sampleBuffer->dataBuffer().referenceInto(m_packet);
    if (referenced < 0) {
        if (shouldOutput) {
            KVRLogController::logMessageWithLevel(1, false, "Decoding failed. Error: %i", referenced);
            reportFailure(pts);
        }
        return;
    }
    m_packet->pts = pts.value();
    m_packet->dts = sampleBuffer->decodeTime().isValid() ? sampleBuffer->decodeTime().value() : AV_NOPTS_VALUE;
    m_packet->duration = sampleBuffer->duration().value();

    if (m_submitted.size() >= kMaxSubmitted)
        m_submitted.erase(m_submitted.begin());
    // A sample decoded only as a reference for what follows (not to be
    // output, or marked not to display) never comes out, whichever later
    // call its picture leaves the codec in.
    m_submitted.emplace(pts.value(), Submitted{sampleBuffer->duration().value(), pts.timescale(),
                                               shouldOutput && !sampleBuffer->doNotDisplay(), m_sequence++,
                                               sampleBuffer->decodeTime()});

    // A packet is decoded once: libavcodec has taken it even when sending
    // reports a decoding error, so sending it again would decode it twice.
    const int status = sendPacket(m_packet);
    av_packet_unref(m_packet);
    if (status < 0) {
        // Decoded at once, the error is this sample's; with frame threads it
        // is that of the oldest sample still in the codec.
        if (m_codecContext->active_thread_type & FF_THREAD_FRAME)
            failOldestSubmitted(status);
        else
            failSubmitted(pts.value(), status);
    }
}

std::multimap<int64_t, KVRVideoToolboxDecoder::Submitted>::iterator KVRVideoToolboxDecoder::submittedAt(int64_t pts)
{
    const auto it = m_submitted.lower_bound(pts);
    return it != m_submitted.end() && it->first == pts ? it : m_submitted.end();
}

void KVRVideoToolboxDecoder::failSubmitted(int64_t pts, int status)
{
    const auto it = submittedAt(pts);
    if (it == m_submitted.end())
        return;
    const Submitted submitted = it->second;
    m_submitted.erase(it);
    // A sample not asked for fails quietly.
    if (!submitted.output)
        return;
    KVRLogController::logMessageWithLevel(1, false, "Decoding failed. Error: %i", status);
    reportFailure(MediaTime(pts, submitted.timescale));
}

void KVRVideoToolboxDecoder::failOldestSubmitted(int status)
{
    const auto oldest = std::min_element(m_submitted.begin(), m_submitted.end(), [](const auto &a, const auto &b) {
        return a.second.sequence < b.second.sequence;
    });
    if (oldest == m_submitted.end()) {
        KVRLogController::logMessageWithLevel(1, false, "Decoding failed. Error: %i", status);
        return;
    }
    failSubmitted(oldest->first, status);
}

int KVRVideoToolboxDecoder::sendPacket(const AVPacket *packet)
{
    int sent = avcodec_send_packet(m_codecContext, packet);
    while (sent == AVERROR(EAGAIN)) {
        // The codec hands out pictures before it takes more.
        receivePictures();
        sent = avcodec_send_packet(m_codecContext, packet);
    }
    if (!packet) {
        // Draining: frame threads hand out what they still hold in order,
        // and sending the end already takes the first of them; an error
        // there is the oldest sample's still in the codec, as in
        // receivePictures, and the rest still come out.
        if (sent < 0 && sent != AVERROR_EOF)
            failOldestSubmitted(sent);
        receivePictures();
        return 0;
    }
    receivePictures();
    return sent;
}

void KVRVideoToolboxDecoder::receivePictures()
{
    for (;;) {
        const int received = avcodec_receive_frame(m_codecContext, m_frame);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            return;
        if (received < 0) {
            // A picture that failed in a decoding thread: the oldest sample
            // in the codec. Later pictures still come.
            failOldestSubmitted(received);
            continue;
        }
        didDecompressFrame(m_frame);
        av_frame_unref(m_frame);
    }
}

void KVRVideoToolboxDecoder::didDecompressFrame(AVFrame *frame)
{
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    Submitted submitted;
    if (const auto it = submittedAt(pts); it != m_submitted.end()) {
        submitted = it->second;
        m_submitted.erase(it);
    } else {
        submitted.duration = frame->pkt_duration;
        submitted.timescale = m_timescale;
    }
    if (!submitted.output)
        return;
    const auto sampleBuffer = pictureForFrame(frame, submitted, pts);
    if (!sampleBuffer) {
        reportFailure(MediaTime(pts, submitted.timescale));
        return;
    }
    // With the decoding time of the picture's own sample, not of the sample
    // just sent: frame threads hand a picture out several samples later, and
    // the consumer takes every frame presented before the time given as seen.
    if (m_delegate)
        m_delegate->didDecompressSampleBuffer(sampleBuffer, submitted.decodeTime);
}

std::shared_ptr<platform::SampleBuffer> KVRVideoToolboxDecoder::pictureForFrame(const AVFrame *frame,
                                                                                const Submitted &submitted,
                                                                                int64_t pts)
{
    auto pixelBuffer = m_pixelBufferPool->createPixelBuffer();
    if (!pixelBuffer)
        return nullptr;
    if (pixelBuffer->lockBaseAddress() != platform::PixelBufferResult::Success)
        return nullptr;
    uint8_t *base = pixelBuffer->baseAddress();
    const std::size_t bytesPerRow = pixelBuffer->bytesPerRow();
    const int width = pixelBuffer->width();
    const int height = pixelBuffer->height();
    bool scaled = false;
    if (m_isIMX) {
        // The first visible line lies below the blanking; one line earlier
        // swaps the fields. The visible lines fill the whole output.
        const int top = int(m_topPaddingPixels) - (m_reverseField ? 1 : 0);
        const int lines = frame->height - int(m_topPaddingPixels);
        scaled = lines > 0 && m_scaler.scale(frame, top, lines, base, bytesPerRow, width, height, m_pixelFormat);
    } else if (m_correction.applies) {
        // The picture keeps its lines, placed at the offset in a black frame;
        // what falls outside the output is cut off.
        const int offset = m_correction.verticalOffset;
        const int sourceTop = std::max(0, -offset);
        const int destinationTop = std::max(0, offset);
        const int lines = std::min(frame->height - sourceTop, height - destinationTop);
        KVRFrameScaler::fillBlack(base, bytesPerRow, destinationTop, m_pixelFormat);
        if (lines > 0) {
            KVRFrameScaler::fillBlack(base + std::size_t(destinationTop + lines) * bytesPerRow, bytesPerRow,
                                      height - destinationTop - lines, m_pixelFormat);
            scaled = m_scaler.scale(frame, sourceTop, lines, base + std::size_t(destinationTop) * bytesPerRow,
                                    bytesPerRow, width, lines, m_pixelFormat);
        }
    } else {
        scaled = m_scaler.scale(frame, 0, frame->height, base, bytesPerRow, width, height, m_pixelFormat);
    }
    pixelBuffer->unlockBaseAddress();
    if (!scaled)
        return nullptr;

    if (!m_outVideoFormatDescription) {
        m_outVideoFormatDescription = FormatDescription::createForImageBuffer(*pixelBuffer);
        if (!m_outVideoFormatDescription)
            return nullptr;
    }
    platform::SampleBuffer::Timing timing;
    timing.duration = MediaTime(submitted.duration, submitted.timescale);
    timing.presentationTime = MediaTime(pts, submitted.timescale);
    timing.decodeTime = MediaTime::invalid();
    return platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer), m_outVideoFormatDescription, timing);
}

void KVRVideoToolboxDecoder::flush()
{
    if (!m_codecContext)
        return;
    // A platform decoder has handed out every picture by now: so do we,
    // before the codec forgets them.
    sendPacket(nullptr);
    avcodec_flush_buffers(m_codecContext);
    m_submitted.clear();
}

void KVRVideoToolboxDecoder::finish()
{
    if (!m_codecContext)
        return;
    sendPacket(nullptr);
    // Draining ends the stream for the codec; a later decode starts afresh.
    avcodec_flush_buffers(m_codecContext);
    m_submitted.clear();
}
