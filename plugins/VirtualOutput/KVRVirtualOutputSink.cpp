#include "plugins/VirtualOutput/KVRVirtualOutputSink.h"

#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "plugins/common/KVRPluginFFmpeg.h"
#include "plugins/common/KVRV210.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using namespace KVRPluginFFmpeg;

AVPixelFormat encoderPixelFormat(const AVCodec *codec, AVPixelFormat source)
{
    if (!codec->pix_fmts)
        return source;
    for (const AVPixelFormat *format = codec->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == source)
            return source;
    }
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr);
}

AVSampleFormat encoderSampleFormat(const AVCodec *codec)
{
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
}

bool isNetworkURL(const QString &url)
{
    for (const char *scheme : {"udp://", "rtp://", "srt://", "tcp://"}) {
        if (url.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<KVRVirtualOutputSink> KVRVirtualOutputSink::open(const QString &url, const Format &format,
                                                                 const QString &container, const QString &videoCodec,
                                                                 const QString &audioCodec, QString *error)
{
    if (url.isEmpty()) {
        setError(error, QStringLiteral("No file or URL is set for the output."));
        return nullptr;
    }
    const AVPixelFormat source = scalerPixelFormat(format.pixelFormat);
    if (source == AV_PIX_FMT_NONE || format.width <= 0 || format.height <= 0 || format.frameDuration <= 0
        || format.timeScale <= 0 || format.channels == 0
        || (format.bitsPerChannel != 16 && format.bitsPerChannel != 24 && format.bitsPerChannel != 32)) {
        setError(error, QStringLiteral("The output's format cannot be written."));
        return nullptr;
    }

    std::unique_ptr<KVRVirtualOutputSink> sink(new KVRVirtualOutputSink);
    sink->m_format = format;
    sink->m_url = url;
    const QByteArray urlBytes = url.toUtf8();

    QString containerName = container;
    if (containerName.isEmpty() && isNetworkURL(url))
        containerName = QStringLiteral("mpegts");
    const AVOutputFormat *outputFormat = containerName.isEmpty()
        ? av_guess_format(nullptr, urlBytes.constData(), nullptr)
        : av_guess_format(containerName.toUtf8().constData(), nullptr, nullptr);
    if (!outputFormat) {
        setError(error, QStringLiteral("No container is known for %1.").arg(url));
        return nullptr;
    }
    int result = avformat_alloc_output_context2(&sink->m_context, outputFormat, nullptr, urlBytes.constData());
    if (result < 0 || !sink->m_context) {
        setError(error, QStringLiteral("Could not prepare %1: %2").arg(url, errorText(result)));
        return nullptr;
    }
    const bool transportStream = std::strcmp(outputFormat->name, "mpegts") == 0;

    // Video.
    const QString videoName = !videoCodec.isEmpty() ? videoCodec
        : transportStream                          ? QStringLiteral("mpeg2video")
                                                   : QStringLiteral("ffv1");
    const AVCodec *videoEncoder = avcodec_find_encoder_by_name(videoName.toUtf8().constData());
    if (!videoEncoder || avformat_query_codec(outputFormat, videoEncoder->id, FF_COMPLIANCE_NORMAL) == 0) {
        setError(error, QStringLiteral("The video codec %1 cannot be written to %2.").arg(videoName, url));
        return nullptr;
    }
    sink->m_videoCodec = avcodec_alloc_context3(videoEncoder);
    AVCodecContext *video = sink->m_videoCodec;
    video->width = format.width;
    video->height = format.height;
    av_reduce(&video->time_base.num, &video->time_base.den, format.frameDuration, format.timeScale, INT_MAX);
    video->framerate = av_inv_q(video->time_base);
    video->sample_aspect_ratio = AVRational{1, 1};
    video->pix_fmt = encoderPixelFormat(videoEncoder, source);
    switch (format.fieldDominance) {
    case 1:
        video->field_order = AV_FIELD_BB;
        break;
    case 2:
        video->field_order = AV_FIELD_TT;
        break;
    case 3:
        video->field_order = AV_FIELD_PROGRESSIVE;
        break;
    default:
        video->field_order = AV_FIELD_UNKNOWN;
        break;
    }
    if (videoEncoder->id == AV_CODEC_ID_FFV1) {
        video->level = 3;
        video->slices = 4;
        video->thread_count = 2;
    } else if (videoEncoder->id == AV_CODEC_ID_MPEG2VIDEO) {
        video->bit_rate = format.width >= 1280 ? 50'000'000 : 15'000'000;
        video->gop_size = 12;
        video->max_b_frames = 0;
        if (format.fieldDominance == 1 || format.fieldDominance == 2)
            video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    if (outputFormat->flags & AVFMT_GLOBALHEADER)
        video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((result = avcodec_open2(video, videoEncoder, nullptr)) < 0) {
        setError(error, QStringLiteral("Could not open the %1 encoder: %2").arg(videoName, errorText(result)));
        return nullptr;
    }
    sink->m_videoStream = avformat_new_stream(sink->m_context, nullptr);
    if (!sink->m_videoStream) {
        setError(error, QStringLiteral("Could not add a video stream to %1.").arg(url));
        return nullptr;
    }
    avcodec_parameters_from_context(sink->m_videoStream->codecpar, video);
    sink->m_videoStream->time_base = video->time_base;
    sink->m_videoStream->avg_frame_rate = video->framerate;

    // Audio.
    const QString audioName = !audioCodec.isEmpty() ? audioCodec
        : transportStream                          ? QStringLiteral("mp2")
                                                   : QStringLiteral("pcm_s%1le").arg(format.bitsPerChannel);
    const AVCodec *audioEncoder = avcodec_find_encoder_by_name(audioName.toUtf8().constData());
    if (!audioEncoder || avformat_query_codec(outputFormat, audioEncoder->id, FF_COMPLIANCE_NORMAL) == 0) {
        setError(error, QStringLiteral("The audio codec %1 cannot be written to %2.").arg(audioName, url));
        return nullptr;
    }
    sink->m_audioCodec = avcodec_alloc_context3(audioEncoder);
    AVCodecContext *audio = sink->m_audioCodec;
    // Codecs for transport streams carry two channels: the first two go.
    sink->m_audioChannelsOut = audioEncoder->id == AV_CODEC_ID_MP2 ? int(std::min<uint32_t>(format.channels, 2))
                                                                    : int(format.channels);
    audio->sample_rate = kSampleRate;
    audio->sample_fmt = encoderSampleFormat(audioEncoder);
    av_channel_layout_default(&audio->ch_layout, sink->m_audioChannelsOut);
    audio->time_base = AVRational{1, kSampleRate};
    if (audioEncoder->id == AV_CODEC_ID_MP2)
        audio->bit_rate = 384000;
    if (outputFormat->flags & AVFMT_GLOBALHEADER)
        audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((result = avcodec_open2(audio, audioEncoder, nullptr)) < 0) {
        setError(error, QStringLiteral("Could not open the %1 encoder: %2").arg(audioName, errorText(result)));
        return nullptr;
    }
    sink->m_audioStream = avformat_new_stream(sink->m_context, nullptr);
    if (!sink->m_audioStream) {
        setError(error, QStringLiteral("Could not add an audio stream to %1.").arg(url));
        return nullptr;
    }
    avcodec_parameters_from_context(sink->m_audioStream->codecpar, audio);
    sink->m_audioStream->time_base = audio->time_base;
    sink->m_audioFifo = av_audio_fifo_alloc(audio->sample_fmt, sink->m_audioChannelsOut, 4096);

    // Pictures.
    sink->m_sourcePixelFormat = source;
    sink->m_source = av_frame_alloc();
    sink->m_source->format = source;
    sink->m_source->width = format.width;
    sink->m_source->height = format.height;
    sink->m_encoded = av_frame_alloc();
    sink->m_audioFrame = av_frame_alloc();
    sink->m_packet = av_packet_alloc();
    if (!sink->m_audioFifo || !sink->m_source || !sink->m_encoded || !sink->m_audioFrame || !sink->m_packet
        || av_frame_get_buffer(sink->m_source, 0) < 0) {
        setError(error, QStringLiteral("Out of memory while preparing %1.").arg(url));
        return nullptr;
    }
    if (video->pix_fmt != source) {
        sink->m_encoded->format = video->pix_fmt;
        sink->m_encoded->width = format.width;
        sink->m_encoded->height = format.height;
        sink->m_scaler = sws_getContext(format.width, format.height, source, format.width, format.height,
                                        video->pix_fmt, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!sink->m_scaler || av_frame_get_buffer(sink->m_encoded, 0) < 0) {
            setError(error, QStringLiteral("Could not convert the pictures for the %1 encoder.").arg(videoName));
            return nullptr;
        }
    }

    if (!(outputFormat->flags & AVFMT_NOFILE)) {
        // A transport stream over UDP travels seven whole 188-byte packets to
        // a datagram, as receivers expect, unless the URL says otherwise.
        AVDictionary *options = nullptr;
        if (transportStream && url.startsWith(QLatin1String("udp://"), Qt::CaseInsensitive)
            && !url.contains(QLatin1String("pkt_size=")))
            av_dict_set(&options, "pkt_size", "1316", 0);
        result = avio_open2(&sink->m_context->pb, urlBytes.constData(), AVIO_FLAG_WRITE, nullptr, &options);
        av_dict_free(&options);
        if (result < 0) {
            setError(error, QStringLiteral("Could not open %1: %2").arg(url, errorText(result)));
            return nullptr;
        }
    }
    if ((result = avformat_write_header(sink->m_context, nullptr)) < 0) {
        setError(error, QStringLiteral("Could not write to %1: %2").arg(url, errorText(result)));
        return nullptr;
    }
    sink->m_headerWritten = true;
    return sink;
}

KVRVirtualOutputSink::~KVRVirtualOutputSink()
{
    if (m_headerWritten && !m_finished)
        finish(nullptr);
    if (m_context && m_context->pb && !(m_context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_context->pb);
    avformat_free_context(m_context);
    avcodec_free_context(&m_videoCodec);
    avcodec_free_context(&m_audioCodec);
    av_frame_free(&m_source);
    av_frame_free(&m_encoded);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    if (m_audioFifo)
        av_audio_fifo_free(m_audioFifo);
    sws_freeContext(m_scaler);
}

bool KVRVirtualOutputSink::fillVideoFrame(const platform::PixelBuffer &picture, QString *error)
{
    if (picture.pixelFormat().value() != m_format.pixelFormat || picture.width() != m_format.width
        || picture.height() != m_format.height) {
        return setError(error, QStringLiteral("A picture in %1 %2 x %3 came for an output of %4 %5 x %6.")
                                   .arg(picture.pixelFormat().toString())
                                   .arg(picture.width())
                                   .arg(picture.height())
                                   .arg(platform::FourCC(m_format.pixelFormat).toString())
                                   .arg(m_format.width)
                                   .arg(m_format.height));
    }
    if (av_frame_make_writable(m_source) < 0)
        return setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
    const uint8_t *base = picture.baseAddress();
    const std::size_t bytesPerRow = picture.bytesPerRow();
    if (m_format.pixelFormat == kV210) {
        for (int row = 0; row < m_format.height; ++row) {
            KVRV210::unpackRow(base + row * bytesPerRow, m_format.width,
                               reinterpret_cast<uint16_t *>(m_source->data[0] + row * m_source->linesize[0]),
                               reinterpret_cast<uint16_t *>(m_source->data[1] + row * m_source->linesize[1]),
                               reinterpret_cast<uint16_t *>(m_source->data[2] + row * m_source->linesize[2]));
        }
    } else {
        const std::size_t rowBytes = std::size_t(m_format.width) * (m_format.pixelFormat == kBGRA ? 4 : 2);
        av_image_copy_plane(m_source->data[0], m_source->linesize[0], base, int(bytesPerRow), int(rowBytes),
                            m_format.height);
    }
    if (m_scaler) {
        if (av_frame_make_writable(m_encoded) < 0)
            return setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
        sws_scale(m_scaler, m_source->data, m_source->linesize, 0, m_format.height, m_encoded->data,
                  m_encoded->linesize);
    }
    return true;
}

void KVRVirtualOutputSink::fillBlack()
{
    if (av_frame_make_writable(m_source) < 0)
        return;
    const ptrdiff_t linesizes[4] = {m_source->linesize[0], m_source->linesize[1], m_source->linesize[2],
                                    m_source->linesize[3]};
    av_image_fill_black(m_source->data, linesizes, AVPixelFormat(m_sourcePixelFormat), AVCOL_RANGE_MPEG,
                        m_format.width, m_format.height);
    if (m_scaler && av_frame_make_writable(m_encoded) >= 0)
        sws_scale(m_scaler, m_source->data, m_source->linesize, 0, m_format.height, m_encoded->data,
                  m_encoded->linesize);
}

bool KVRVirtualOutputSink::writeFrame(const platform::PixelBuffer *picture, const QByteArray &audio,
                                      uint64_t sampleFrames, QString *error)
{
    if (m_finished)
        return setError(error, QStringLiteral("%1 is already closed.").arg(m_url));
    QString pictureError;
    if (picture && fillVideoFrame(*picture, &pictureError)) {
        m_hasPicture = true;
    } else if (!m_hasPicture) {
        fillBlack();
        m_hasPicture = true;
    }
    AVFrame *frame = m_scaler ? m_encoded : m_source;
    frame->pts = m_framesWritten;
    frame->interlaced_frame = m_format.fieldDominance == 1 || m_format.fieldDominance == 2;
    frame->top_field_first = m_format.fieldDominance == 2;
    if (!send(m_videoCodec, m_videoStream, frame, error))
        return false;
    ++m_framesWritten;
    if (!queueAudio(audio, sampleFrames, error) || !encodeAudio(false, error))
        return false;
    // The frame went out (the last picture again); a wrong picture is still
    // reported.
    return pictureError.isEmpty() || setError(error, pictureError);
}

bool KVRVirtualOutputSink::queueAudio(const QByteArray &audio, uint64_t sampleFrames, QString *error)
{
    if (sampleFrames == 0)
        return true;
    const int channelsIn = int(m_format.channels);
    const int bytesPerSample = int(m_format.bitsPerChannel / 8);
    const int shift = 32 - int(m_format.bitsPerChannel);
    const std::size_t bytesIn = std::size_t(sampleFrames) * channelsIn * bytesPerSample;
    const auto *in = reinterpret_cast<const uint8_t *>(audio.constData());
    const bool haveAudio = std::size_t(audio.size()) >= bytesIn;

    const AVSampleFormat format = m_audioCodec->sample_fmt;
    const bool planar = av_sample_fmt_is_planar(format);
    const int bytesOut = av_get_bytes_per_sample(format);
    const int channelsOut = m_audioChannelsOut;
    const int planes = planar ? channelsOut : 1;
    std::vector<std::vector<uint8_t>> buffers(planes);
    for (auto &buffer : buffers)
        buffer.assign(std::size_t(sampleFrames) * bytesOut * (planar ? 1 : channelsOut), 0);

    if (haveAudio) {
        for (uint64_t frame = 0; frame < sampleFrames; ++frame) {
            for (int channel = 0; channel < channelsOut; ++channel) {
                const uint8_t *sample = in + (frame * channelsIn + channel) * bytesPerSample;
                uint32_t raw = 0;
                for (int byte = 0; byte < bytesPerSample; ++byte)
                    raw |= uint32_t(sample[byte]) << (8 * byte);
                const int32_t value = int32_t(raw << shift); // full scale in 32 bits
                uint8_t *out = planar ? buffers[channel].data() + frame * bytesOut
                                      : buffers[0].data() + (frame * channelsOut + channel) * bytesOut;
                switch (format) {
                case AV_SAMPLE_FMT_S16:
                case AV_SAMPLE_FMT_S16P: {
                    const int16_t v = int16_t(value >> 16);
                    std::memcpy(out, &v, 2);
                    break;
                }
                case AV_SAMPLE_FMT_S32:
                case AV_SAMPLE_FMT_S32P:
                    std::memcpy(out, &value, 4);
                    break;
                case AV_SAMPLE_FMT_FLT:
                case AV_SAMPLE_FMT_FLTP: {
                    const float v = float(value) / 2147483648.0f;
                    std::memcpy(out, &v, 4);
                    break;
                }
                default:
                    return setError(error, QStringLiteral("The audio encoder's sample format is not handled."));
                }
            }
        }
    }
    std::vector<void *> pointers;
    for (auto &buffer : buffers)
        pointers.push_back(buffer.data());
    if (av_audio_fifo_write(m_audioFifo, pointers.data(), int(sampleFrames)) < int(sampleFrames))
        return setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
    m_sampleFramesWritten += int64_t(sampleFrames);
    return true;
}

bool KVRVirtualOutputSink::encodeAudio(bool flushing, QString *error)
{
    const bool variable = (m_audioCodec->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)
        || m_audioCodec->frame_size <= 0;
    while (true) {
        const int available = av_audio_fifo_size(m_audioFifo);
        if (available == 0)
            return true;
        const int frameSize = variable ? available : m_audioCodec->frame_size;
        if (available < frameSize && !flushing)
            return true;
        const int count = std::min(available, frameSize);
        av_frame_unref(m_audioFrame);
        m_audioFrame->nb_samples = frameSize; // a short last frame is padded with silence
        m_audioFrame->format = m_audioCodec->sample_fmt;
        m_audioFrame->sample_rate = m_audioCodec->sample_rate;
        av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioCodec->ch_layout);
        if (av_frame_get_buffer(m_audioFrame, 0) < 0)
            return setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
        av_samples_set_silence(m_audioFrame->data, 0, frameSize, m_audioChannelsOut, m_audioCodec->sample_fmt);
        av_audio_fifo_read(m_audioFifo, reinterpret_cast<void **>(m_audioFrame->data), count);
        m_audioFrame->pts = m_audioPts;
        m_audioPts += frameSize;
        if (!send(m_audioCodec, m_audioStream, m_audioFrame, error))
            return false;
    }
}

bool KVRVirtualOutputSink::send(AVCodecContext *codec, AVStream *stream, AVFrame *frame, QString *error)
{
    int result = avcodec_send_frame(codec, frame);
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF))
        return setError(error, QStringLiteral("Could not encode for %1: %2").arg(m_url, errorText(result)));
    while (true) {
        result = avcodec_receive_packet(codec, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return setError(error, QStringLiteral("Could not encode for %1: %2").arg(m_url, errorText(result)));
        av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        result = av_interleaved_write_frame(m_context, m_packet);
        if (result < 0)
            return setError(error, QStringLiteral("Could not write to %1: %2").arg(m_url, errorText(result)));
    }
}

bool KVRVirtualOutputSink::finish(QString *error)
{
    if (m_finished)
        return true;
    m_finished = true;
    bool ok = encodeAudio(true, error);
    ok = send(m_videoCodec, m_videoStream, nullptr, ok ? error : nullptr) && ok;
    ok = send(m_audioCodec, m_audioStream, nullptr, ok ? error : nullptr) && ok;
    const int result = av_write_trailer(m_context);
    if (result < 0 && ok)
        ok = setError(error, QStringLiteral("Could not finish %1: %2").arg(m_url, errorText(result)));
    if (m_context->pb && !(m_context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_context->pb);
    return ok;
}
