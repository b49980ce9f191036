/*
 * Turns packets of compressed audio into libavcodec frames. A decoder is created for a format
 * without opening a codec; the codec context is built either when a configuration is set or at the
 * first decode. Decoding cuts the sample buffer into packets, puts each into the one shared packet
 * and passes it through a send and receive loop that collects the frames. The context and its open
 * flag change together, so a non-null context is an open one.
 */
#include "KVRIOLib/audio/KVRAudioDecoder.h"

#include "platform/SampleBuffer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cmath>
#include <cstring>

namespace {

using platform::AudioStreamBasicDescription;

// A format without an entry gives AV_CODEC_ID_NONE, which create() turns into its "no decoder"
// error. Linear PCM is such a format.
AVCodecID codecForFormat(uint32_t formatID)
{
    switch (formatID) {
    case platform::kAudioFormatMPEG4AAC: return AV_CODEC_ID_AAC;
    case platform::kAudioFormatALAC: return AV_CODEC_ID_ALAC;
    case platform::kAudioFormatMPEGLayer1: return AV_CODEC_ID_MP1;
    case platform::kAudioFormatMPEGLayer2: return AV_CODEC_ID_MP2;
    case platform::kAudioFormatMPEGLayer3: return AV_CODEC_ID_MP3;
    case platform::kAudioFormatIMA4ADPCM: return AV_CODEC_ID_ADPCM_IMA_QT;
    case platform::kAudioFormatULaw: return AV_CODEC_ID_PCM_MULAW;
    case platform::kAudioFormatALaw: return AV_CODEC_ID_PCM_ALAW;
    default: return AV_CODEC_ID_NONE;
    }
}

platform::Error decoderError(int code, const QString &text)
{
    return platform::Error(QStringLiteral("KVRAudioDecoder"), code, text);
}

} // namespace

void KVRAudioDecoder::FrameDeleter::operator()(AVFrame *frame) const
{
    av_frame_free(&frame);
}

platform::Result<std::unique_ptr<KVRAudioDecoder>> KVRAudioDecoder::create(const AudioStreamBasicDescription &format)
{
    // The range test is written in the positive and negated so that a NaN rate, which fails both
    // comparisons, is refused too. The upper bound keeps the later rounding to int in newContext
    // within range.
    if (!(format.sampleRate >= 1 && format.sampleRate <= INT32_MAX) || format.channelsPerFrame == 0
        || format.channelsPerFrame > 64)
        return decoderError(AVERROR(EINVAL), QStringLiteral("audio format without sample rate or channels"));
    const AVCodecID codecId = codecForFormat(format.formatID);
    if (codecId == AV_CODEC_ID_NONE || !avcodec_find_decoder(codecId))
        return decoderError(AVERROR_DECODER_NOT_FOUND,
                            QStringLiteral("no decoder for audio format %1").arg(platform::FourCC(format.formatID).toString()));
    std::unique_ptr<KVRAudioDecoder> decoder(new KVRAudioDecoder(format));
    decoder->m_codecId = codecId;
    // The packet is allocated once here and refilled for each range. On failure the half-built
    // decoder is destroyed normally, since both free calls in the destructor accept null pointers.
    decoder->m_packet = av_packet_alloc();
    if (!decoder->m_packet)
        return decoderError(AVERROR(ENOMEM), QStringLiteral("out of memory"));
    return decoder;
}

KVRAudioDecoder::KVRAudioDecoder(const AudioStreamBasicDescription &format) : m_format(format) {}

KVRAudioDecoder::~KVRAudioDecoder()
{
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
}

// Makes a new codec context from the stream description (and the cookie
// given, if any) and opens it.
static AVCodecContext *newContext(AVCodecID codecId, const AudioStreamBasicDescription &format,
                                  const QByteArray &cookie, int &error)
{
    const AVCodec *codec = avcodec_find_decoder(codecId);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    context->sample_rate = int(std::lround(format.sampleRate));
    av_channel_layout_default(&context->ch_layout, int(format.channelsPerFrame));
    if (format.bytesPerPacket > 0)
        context->block_align = int(format.bytesPerPacket);
    if (format.bitsPerChannel > 0)
        context->bits_per_coded_sample = int(format.bitsPerChannel);
    if (!cookie.isEmpty()) {
        // libavcodec may read a little past the end of extradata, so the copy needs the zeroed
        // padding behind it. The memory must come from FFmpeg's allocator because freeing the
        // context frees it as well.
        context->extradata = static_cast<uint8_t *>(av_mallocz(size_t(cookie.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) {
            avcodec_free_context(&context);
            error = AVERROR(ENOMEM);
            return nullptr;
        }
        std::memcpy(context->extradata, cookie.constData(), size_t(cookie.size()));
        context->extradata_size = int(cookie.size());
    }
    // On failure avcodec_free_context also sets the pointer to null, so the return below gives
    // null together with a negative error.
    error = avcodec_open2(context, codec, nullptr);
    if (error < 0)
        avcodec_free_context(&context);
    return context;
}

int KVRAudioDecoder::setMagicCookie(const QByteArray &cookie)
{
    // Codecs read extradata when they are opened, so a new configuration needs a new context.
    // Packets and frames still held by the old one are lost.
    avcodec_free_context(&m_context);
    m_isOpen = false;
    int error = 0;
    m_context = newContext(AVCodecID(m_codecId), m_format, cookie, error);
    m_isOpen = m_context != nullptr;
    return m_isOpen ? 0 : error;
}

int KVRAudioDecoder::open()
{
    if (m_isOpen)
        return 0;
    int error = 0;
    m_context = newContext(AVCodecID(m_codecId), m_format, {}, error);
    m_isOpen = m_context != nullptr;
    return m_isOpen ? 0 : error;
}

int KVRAudioDecoder::sendPacket(AVPacket *packet, std::vector<Frame> &frames)
{
    // EAGAIN is no failure here: the decoder refuses the packet until its finished frames have
    // been taken out. The loop below takes them, then the same packet is sent again.
    int result = avcodec_send_packet(m_context, packet);
    if (result < 0 && result != AVERROR(EAGAIN))
        return result;
    const bool sent = result >= 0;
    for (;;) {
        // Each round needs a fresh frame because ownership of the last one has moved into the
        // vector. The frame left over when the loop ends is freed by its deleter.
        Frame frame(av_frame_alloc());
        if (!frame)
            return AVERROR(ENOMEM);
        result = avcodec_receive_frame(m_context, frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0)
            return result;
        frames.push_back(std::move(frame));
    }
    // The decoder was full: it has given its frames, now it takes the packet.
    if (!sent)
        return sendPacket(packet, frames);
    return 0;
}

int KVRAudioDecoder::decode(const platform::SampleBuffer &buffer, std::vector<Frame> &frames)
{
    if (const int error = open())
        return error;
    const platform::BlockBuffer &data = buffer.dataBuffer();
    if (data.isNull() || data.isEmpty())
        return 0;

    // Frames gather here first, so that an error in a later packet leaves the caller's vector as
    // it was.
    std::vector<Frame> decoded;
    auto decodeRange = [&](std::size_t offset, std::size_t length) -> int {
        const platform::BlockBuffer packetData = data.window(offset, length);
        // An empty packet must not reach the codec: libavcodec takes one without data as the end
        // of the stream and would then refuse further packets until a flush.
        if (packetData.isNull() || packetData.isEmpty())
            return 0;
        if (const int error = packetData.referenceInto(m_packet))
            return error;
        const int error = sendPacket(m_packet, decoded);
        // Drops the reference to the buffer's bytes on success and on failure alike, so that
        // m_packet is blank for the next range.
        av_packet_unref(m_packet);
        return error;
    };

    int error = 0;
    const auto &descriptions = buffer.packetDescriptions();
    if (!descriptions.empty()) {
        for (const auto &description : descriptions) {
            if ((error = decodeRange(std::size_t(description.startOffset), description.dataByteSize)))
                break;
        }
    } else if (m_format.bytesPerPacket == 0 && buffer.sampleCount() > 1 && buffer.sampleSize(0) > 0) {
        // Variable-size packets back to back, sizes from the buffer.
        std::size_t offset = 0;
        // Offsets are running sums of the sizes: packets of 300, 280 and 310 bytes start at 0, 300
        // and 580. The first error ends the loop.
        for (int64_t i = 0; i < buffer.sampleCount() && !error; ++i) {
            const std::size_t size = buffer.sampleSize(i);
            error = decodeRange(offset, size);
            offset += size;
        }
    } else {
        // Constant-size packets (or one packet): the decoders take them in one go.
        error = decodeRange(0, data.size());
    }
    if (error)
        return error;
    for (Frame &frame : decoded)
        frames.push_back(std::move(frame));
    return 0;
}

void KVRAudioDecoder::flush()
{
    // The context stays open with its configuration; without an open context nothing is held that
    // could be flushed.
    if (m_isOpen)
        avcodec_flush_buffers(m_context);
}
