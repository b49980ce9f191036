/*
 * Reads pictures and audio from a media file or a generated pattern through FFmpeg and hands them
 * out one picture at a time. open checks the format, then opens the container and its decoders;
 * after that, read does the work. It has pump feed packets to the decoders, whose output waits in
 * a queue of pictures and a FIFO of converted samples. At the end of the source, rewind goes back
 * to its start, so reading runs in a loop. None of this state is locked, so calls on one object
 * must not overlap.
 */
#include "plugins/TestInput/KVRTestInputSource.h"

#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/RegularFile.h"
#include "plugins/common/KVRPluginFFmpeg.h"
#include "plugins/common/KVRV210.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QFileInfo>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace KVRPluginFFmpeg;

// Decoded pictures kept while audio is read ahead of them.
constexpr std::size_t kMaximumQueuedPictures = 16;

// Both formats are interleaved, so one buffer pointer serves all channels wherever samples are
// converted, queued or read.
AVSampleFormat sampleFormat(uint32_t bits)
{
    return bits == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
}

bool isPattern(const QString &source)
{
    return source.isEmpty();
}

// A source that names something on this machine other than a plain file (a
// pipe, a device): FFmpeg would open it and wait, maybe forever.
bool isLocalNonFile(const QString &source)
{
    return QFileInfo::exists(source) && !platform::RegularFile::isRegularFile(source);
}

} // namespace

std::unique_ptr<KVRTestInputSource> KVRTestInputSource::open(const QString &source, const Format &format,
                                                             QString *error)
{
    if (scalerPixelFormat(format.pixelFormat) == AV_PIX_FMT_NONE || format.width <= 0 || format.height <= 0
        || format.frameDuration <= 0 || format.timeScale <= 0 || format.channels == 0
        || (format.bitsPerChannel != 16 && format.bitsPerChannel != 32)) {
        setError(error, QStringLiteral("The input's format cannot be captured."));
        return nullptr;
    }
    std::unique_ptr<KVRTestInputSource> input(new KVRTestInputSource);
    input->m_format = format;
    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::FourCC(format.pixelFormat);
    attributes.width = format.width;
    attributes.height = format.height;
    input->m_pool = platform::PixelBufferPool::create(attributes);
    input->m_packet = av_packet_alloc();
    input->m_frame = av_frame_alloc();
    if (!input->m_pool || !input->m_packet || !input->m_frame) {
        setError(error, QStringLiteral("Out of memory while opening the input."));
        return nullptr;
    }
    // openDecoders looks for streams in the context openInput makes. On failure the unique_ptr
    // destroys the half-opened object, and the destructor frees what exists.
    if (!input->openInput(source, error) || !input->openDecoders(error))
        return nullptr;
    return input;
}

// Uses a context of its own and closes it again. The fields are written only when a video stream
// is found; failed stream analysis gives the same error as missing video.
bool KVRTestInputSource::probe(const QString &source, Probe *probe, QString *error)
{
    if (isPattern(source))
        return setError(error, QStringLiteral("The pattern has no format of its own."));
    if (isLocalNonFile(source))
        return setError(error, QStringLiteral("%1 is not a file.").arg(source));
    AVFormatContext *context = nullptr;
    int result = avformat_open_input(&context, source.toUtf8().constData(), nullptr, nullptr);
    if (result < 0)
        return setError(error, QStringLiteral("Could not open %1: %2").arg(source, errorText(result)));
    bool found = false;
    if ((result = avformat_find_stream_info(context, nullptr)) >= 0) {
        const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index >= 0) {
            const AVStream *stream = context->streams[index];
            const AVRational rate = av_guess_frame_rate(context, const_cast<AVStream *>(stream), nullptr);
            probe->width = stream->codecpar->width;
            probe->height = stream->codecpar->height;
            probe->framesPerSecond = rate.den > 0 ? av_q2d(rate) : 0;
            probe->interlaced = stream->codecpar->field_order != AV_FIELD_PROGRESSIVE
                && stream->codecpar->field_order != AV_FIELD_UNKNOWN;
            found = true;
        }
    }
    avformat_close_input(&context);
    return found || setError(error, QStringLiteral("%1 holds no video.").arg(source));
}

// Also runs for an object that open gave up halfway: the free calls accept null, so members not
// yet made must be null.
KVRTestInputSource::~KVRTestInputSource()
{
    for (AVFrame *picture : m_pictures)
        av_frame_free(&picture);
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    avformat_close_input(&m_context);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    av_frame_free(&m_planar);
    sws_freeContext(m_scaler);
    swr_free(&m_resampler);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
}

bool KVRTestInputSource::openInput(const QString &source, QString *error)
{
    m_isPattern = isPattern(source);
    if (!m_isPattern && isLocalNonFile(source))
        return setError(error, QStringLiteral("%1 is not a file.").arg(source));
    const AVInputFormat *inputFormat = nullptr;
    QByteArray url = source.toUtf8();
    if (m_isPattern) {
        // The lavfi device is found only after registration, and the static flag keeps that to
        // once per process, even with inputs opening on several threads.
        static std::once_flag registered;
        std::call_once(registered, [] { avdevice_register_all(); });
        inputFormat = av_find_input_format("lavfi");
        if (!inputFormat)
            return setError(error, QStringLiteral("This FFmpeg has no lavfi device to make the test pattern."));
        // The pattern is made at the mode's own size and exact rate: a time scale of 30000 and a
        // frame duration of 1001 ask for 30000/1001, about 29.97 pictures a second.
        url = QStringLiteral("testsrc2=size=%1x%2:rate=%3/%4[out0];sine=frequency=1000:beep_factor=4:sample_rate=%5[out1]")
                  .arg(m_format.width)
                  .arg(m_format.height)
                  .arg(m_format.timeScale)
                  .arg(m_format.frameDuration)
                  .arg(kSampleRate)
                  .toUtf8();
    }
    const int result = avformat_open_input(&m_context, url.constData(), inputFormat, nullptr);
    if (result < 0)
        return setError(error, QStringLiteral("Could not open %1: %2")
                                   .arg(m_isPattern ? QStringLiteral("the test pattern") : source, errorText(result)));
    if (avformat_find_stream_info(m_context, nullptr) < 0)
        return setError(error, QStringLiteral("Could not read %1.").arg(source));
    return true;
}

bool KVRTestInputSource::openDecoders(QString *error)
{
    m_videoStream = av_find_best_stream(m_context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoStream < 0)
        return setError(error, QStringLiteral("The input's source holds no video."));
    m_audioStream = av_find_best_stream(m_context, AVMEDIA_TYPE_AUDIO, -1, m_videoStream, nullptr, 0);
    for (int index : {m_videoStream, m_audioStream}) {
        if (index < 0)
            continue;
        const AVCodecParameters *parameters = m_context->streams[index]->codecpar;
        const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
        if (!decoder)
            return setError(error, QStringLiteral("No decoder for the input's %1.")
                                       .arg(index == m_videoStream ? QStringLiteral("video") : QStringLiteral("audio")));
        AVCodecContext *context = avcodec_alloc_context3(decoder);
        (index == m_videoStream ? m_video : m_audio) = context;
        avcodec_parameters_to_context(context, parameters);
        context->thread_count = 2;
        const int result = avcodec_open2(context, decoder, nullptr);
        if (result < 0)
            return setError(error, QStringLiteral("Could not open the input's decoder: %1").arg(errorText(result)));
    }
    const AVSampleFormat format = sampleFormat(m_format.bitsPerChannel);
    // Made even for a source without sound, since read always takes from it. One second is only
    // the starting size: FFmpeg enlarges the FIFO when a write needs more.
    m_fifo = av_audio_fifo_alloc(format, int(m_format.channels), kSampleRate);
    if (!m_fifo)
        return setError(error, QStringLiteral("Out of memory while opening the input."));
    if (m_audio) {
        AVChannelLayout out;
        av_channel_layout_default(&out, int(m_format.channels));
        AVChannelLayout in;
        if (av_channel_layout_copy(&in, &m_audio->ch_layout) < 0 || in.nb_channels == 0)
            av_channel_layout_default(&in, 2);
        int result = swr_alloc_set_opts2(&m_resampler, &out, format, kSampleRate, &in, m_audio->sample_fmt,
                                         m_audio->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        if (result < 0 || (result = swr_init(m_resampler)) < 0)
            return setError(error, QStringLiteral("Could not convert the input's audio: %1").arg(errorText(result)));
    }
    return true;
}

// Appends all the decoder has ready to m_pictures, in output order; one packet may give no picture
// or several.
bool KVRTestInputSource::receiveVideo()
{
    bool any = false;
    while (avcodec_receive_frame(m_video, m_frame) >= 0) {
        // With 16 pictures queued the new one is dropped, yet still taken from the decoder: output
        // left inside could make it refuse the next packet.
        if (m_pictures.size() >= kMaximumQueuedPictures) {
            av_frame_unref(m_frame);
            continue;
        }
        AVFrame *picture = av_frame_alloc();
        av_frame_move_ref(picture, m_frame);
        m_pictures.push_back(picture);
        any = true;
    }
    return any;
}

bool KVRTestInputSource::receiveAudio()
{
    bool any = false;
    while (avcodec_receive_frame(m_audio, m_frame) >= 0) {
        // An upper bound that counts samples the resampler still holds: 1024 samples at 44100 Hz
        // become about 1115 at 48000. swr_convert returns the real count, and only that many go
        // into the FIFO.
        const int capacity = swr_get_out_samples(m_resampler, m_frame->nb_samples);
        if (capacity > 0) {
            std::vector<uint8_t> buffer(std::size_t(capacity) * m_format.channels * (m_format.bitsPerChannel / 8));
            uint8_t *out[] = {buffer.data()};
            const int converted = swr_convert(m_resampler, out, capacity,
                                              const_cast<const uint8_t **>(m_frame->extended_data), m_frame->nb_samples);
            if (converted > 0) {
                void *data[] = {buffer.data()};
                av_audio_fifo_write(m_fifo, data, converted);
                any = true;
            }
        }
        av_frame_unref(m_frame);
    }
    return any;
}

bool KVRTestInputSource::rewind(QString *error)
{
    // Drain what the decoders still hold, then start again.
    avcodec_send_packet(m_video, nullptr);
    receiveVideo();
    // A drained decoder takes no packets until it is flushed, and flushing first would lose the
    // pictures it still held. The audio below follows the same order.
    avcodec_flush_buffers(m_video);
    if (m_audio) {
        avcodec_send_packet(m_audio, nullptr);
        receiveAudio();
        avcodec_flush_buffers(m_audio);
    }
    // Some files begin at a timestamp other than zero. With the source's own start as both target
    // and upper limit, the seek lands there or earlier; the second seek call is the fallback.
    const int64_t start = m_context->start_time != AV_NOPTS_VALUE ? m_context->start_time : 0;
    const int result = avformat_seek_file(m_context, -1, INT64_MIN, start, start, 0);
    if (result < 0 && av_seek_frame(m_context, -1, start, AVSEEK_FLAG_BACKWARD) < 0)
        return setError(error, QStringLiteral("The input's source cannot start again: %1").arg(errorText(result)));
    return true;
}

// Reads one packet and passes it to its decoder. True means a packet was consumed, even without
// output; false with an empty error means the end was reached and the source rewound; false with
// an error means reading or rewinding failed.
bool KVRTestInputSource::pump(QString *error)
{
    const int result = av_read_frame(m_context, m_packet);
    // Some demuxers report the end as another error, so a failure with the byte stream at its end
    // counts as the end too.
    if (result == AVERROR_EOF || (result < 0 && avio_feof(m_context->pb))) {
        rewind(error);
        return false;
    }
    if (result < 0)
        return setError(error, QStringLiteral("Could not read the input's source: %1").arg(errorText(result)));
    if (m_packet->stream_index == m_videoStream) {
        if (avcodec_send_packet(m_video, m_packet) >= 0)
            receiveVideo();
    } else if (m_audio && m_packet->stream_index == m_audioStream) {
        if (avcodec_send_packet(m_audio, m_packet) >= 0)
            receiveAudio();
    }
    av_packet_unref(m_packet);
    return true;
}

// Gives the next queued picture and the next sampleFrames of audio. Timestamps are not consulted:
// each call uses up one picture, so a file of 24 pictures a second, read 25 times a second, shows
// them slightly faster.
bool KVRTestInputSource::read(std::shared_ptr<platform::PixelBuffer> *picture, QByteArray *audio, int64_t sampleFrames,
                              QString *error)
{
    // A picture; two ends of the source in a row without one: nothing to show.
    int ends = 0;
    while (m_pictures.empty()) {
        QString pumpError;
        if (!pump(&pumpError)) {
            if (!pumpError.isEmpty())
                return setError(error, pumpError);
            if (++ends >= 2)
                return setError(error, QStringLiteral("The input's source gives no pictures."));
        }
    }
    // Its audio, read ahead as far as the queue of pictures allows.
    while (m_audio && av_audio_fifo_size(m_fifo) < sampleFrames && m_pictures.size() < kMaximumQueuedPictures) {
        QString pumpError;
        const bool more = pump(&pumpError);
        if (!pumpError.isEmpty())
            return setError(error, pumpError);
        // The count goes on from the loop above: after one end there, three more stop the reading
        // ahead here. A short source whose audio stream gives no samples is thus not read round
        // and round.
        if (!more && ++ends >= 4)
            break;
    }

    AVFrame *frame = m_pictures.front();
    m_pictures.pop_front();
    *picture = convert(frame, error);
    av_frame_free(&frame);
    if (!*picture)
        return false;

    // At 2 channels of 16 bits a sample frame is 4 bytes, so 1920 sample frames, one picture's
    // share at 25 a second, take 7680 bytes.
    const int bytesPerFrame = int(m_format.channels * (m_format.bitsPerChannel / 8));
    *audio = QByteArray(qsizetype(sampleFrames) * bytesPerFrame, '\0'); // silence where there is none
    void *data[] = {audio->data()};
    // Takes at most what the FIFO holds: with 1500 of 1920 there, the last 420 stay zero.
    av_audio_fifo_read(m_fifo, data, int(std::min<int64_t>(sampleFrames, av_audio_fifo_size(m_fifo))));
    return true;
}

std::shared_ptr<platform::PixelBuffer> KVRTestInputSource::convert(const AVFrame *frame, QString *error)
{
    const AVPixelFormat target = scalerPixelFormat(m_format.pixelFormat);
    // A scaler fits one source format and size. It is kept from picture to picture and made anew
    // when they change, which can happen in the middle of a stream.
    if (!m_scaler || m_scalerSourceFormat != frame->format || m_scalerSourceWidth != frame->width
        || m_scalerSourceHeight != frame->height) {
        sws_freeContext(m_scaler);
        m_scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), m_format.width,
                                  m_format.height, target, SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_scalerSourceFormat = frame->format;
        m_scalerSourceWidth = frame->width;
        m_scalerSourceHeight = frame->height;
        if (!m_scaler) {
            setError(error, QStringLiteral("The input's pictures cannot be converted."));
            return nullptr;
        }
    }
    platform::PixelBufferResult result = platform::PixelBufferResult::Success;
    std::shared_ptr<platform::PixelBuffer> picture = m_pool->createPixelBuffer(&result);
    if (!picture) {
        setError(error, QStringLiteral("No memory for the input's pictures (%1).").arg(int(result)));
        return nullptr;
    }
    // Formats other than v210 have one plane, so the scaler writes straight into the pool's
    // buffer. For v210 it fills a planar 10-bit frame, which is packed row by row further down.
    if (m_format.pixelFormat != kV210) {
        uint8_t *planes[4] = {picture->baseAddress(), nullptr, nullptr, nullptr};
        int strides[4] = {int(picture->bytesPerRow()), 0, 0, 0};
        sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
        return picture;
    }
    if (!m_planar) {
        m_planar = av_frame_alloc();
        m_planar->format = AV_PIX_FMT_YUV422P10LE;
        m_planar->width = m_format.width;
        m_planar->height = m_format.height;
        if (av_frame_get_buffer(m_planar, 0) < 0) {
            // This also sets m_planar to null, so a later call tries again instead of using a
            // frame without planes.
            av_frame_free(&m_planar);
            setError(error, QStringLiteral("No memory for the input's pictures."));
            return nullptr;
        }
    }
    sws_scale(m_scaler, frame->data, frame->linesize, 0, frame->height, m_planar->data, m_planar->linesize);
    // linesize counts bytes, so the row offset is added before the cast to 16-bit samples. In
    // 4:2:2 the chroma planes have half the width but full height, hence one row index for all
    // three.
    for (int row = 0; row < m_format.height; ++row) {
        KVRV210::packRow(reinterpret_cast<const uint16_t *>(m_planar->data[0] + row * m_planar->linesize[0]),
                         reinterpret_cast<const uint16_t *>(m_planar->data[1] + row * m_planar->linesize[1]),
                         reinterpret_cast<const uint16_t *>(m_planar->data[2] + row * m_planar->linesize[2]),
                         m_format.width, picture->baseAddress() + row * picture->bytesPerRow());
    }
    return picture;
}
