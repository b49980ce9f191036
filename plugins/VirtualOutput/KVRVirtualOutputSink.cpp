/*
 * Encodes raw pictures and PCM sound with FFmpeg and muxes both into one file or stream. open
 * prepares the container, both encoders, the buffers and the converter, then opens the target and
 * writes the header; if a step fails it returns null. For each output frame, picture gives a
 * converted or repeated frame, and encode sends it with its sound. Sound is first gathered in a
 * FIFO, because encoders may want frames of a fixed size. finish drains both encoders and writes
 * the trailer, after which encode refuses. Timestamps come from counts of frames and samples, not
 * from a clock.
 */
#include "plugins/VirtualOutput/KVRVirtualOutputSink.h"

#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"
#include "plugins/common/KVRPluginFFmpeg.h"
#include "plugins/common/KVRV210.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <QThread>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace {

using namespace KVRPluginFFmpeg;

// Rows of the pictures in the encoder's format start on this many bytes,
// as FFmpeg's vector code likes them.
constexpr int kRowAlignment = 64;
// More threads than this gain nothing at the formats of the catalogue, and
// each frame thread keeps a copy of the encoder's state.
constexpr int kMostCodecThreads = 8;

AVPixelFormat encoderPixelFormat(const AVCodec *codec, AVPixelFormat source)
{
    // An encoder without a list is given the source format as it is; if it cannot take it,
    // avcodec_open2 reports that.
    if (!codec->pix_fmts)
        return source;
    for (const AVPixelFormat *format = codec->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
        if (*format == source)
            return source;
    }
    // Picks the listed format that loses least. The 0 says that the source's alpha is not used, so
    // dropping it does not count as a loss.
    return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, source, 0, nullptr);
}

AVSampleFormat encoderSampleFormat(const AVCodec *codec)
{
    // The first listed format is taken. queueAudio has to be able to write it: it handles 16-bit,
    // 32-bit and float samples, interleaved or planar.
    return codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
}

bool isNetworkURL(const QString &url)
{
    // Just these schemes get a transport stream by default; for others open guesses the container
    // from the end of the URL.
    for (const char *scheme : {"udp://", "rtp://", "srt://", "tcp://"}) {
        if (url.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The video codecs a container gets when the settings name none, best
// first; the first this machine's libraries have and the container takes is
// used. See the class comment for why these.
QStringList defaultVideoCodecs(bool transportStream, uint32_t pixelFormat)
{
    if (transportStream)
        return {QStringLiteral("mpeg2video")};
    // Ut Video is not in this list because it would cut the 10-bit samples of v210 to 8 bits.
    if (pixelFormat == kV210)
        return {QStringLiteral("ffvhuff"), QStringLiteral("ffv1")};
    return {QStringLiteral("utvideo"), QStringLiteral("ffvhuff"), QStringLiteral("ffv1")};
}

// FFV1 codes its slices in parallel: at least one a thread, of the counts
// it accepts (columns × rows, with at least as many columns as rows and
// fewer than twice as many).
int ffv1Slices(int threads)
{
    // One thread gets 4 slices (2 x 2), and 8 threads get 9 (3 x 3), the first count that is
    // enough. open passes at most kMostCodecThreads, so the largest counts are not reached from
    // there.
    for (int slices : {4, 6, 9, 12, 16, 20, 25, 30})
        if (slices >= threads)
            return slices;
    return 30;
}

// Whether the container writes the codec. FFmpeg's own query counts out
// what Matroska writes under its Video for Windows tags and QuickTime under
// its own or those tags, which FFmpeg reads back all the same; it cannot
// tell for some containers (a transport stream), which are let try.
bool writes(const AVOutputFormat *container, const AVCodec *codec)
{
    // The query gives 1 for yes, 0 for no and a negative number when it cannot tell, so only a
    // plain no goes on to the tag tables.
    if (avformat_query_codec(container, codec->id, FF_COMPLIANCE_UNOFFICIAL) != 0)
        return true;
    // The QuickTime tags are searched before the RIFF ones; the null pointer ends the list for
    // FFmpeg.
    const AVCodecTag *const tags[] = {avformat_get_mov_video_tags(), avformat_get_riff_video_tags(), nullptr};
    unsigned int tag = 0;
    return std::strcmp(container->name, "mov") == 0 && av_codec_get_tag2(tags, codec->id, &tag);
}

bool isRGB(AVPixelFormat format)
{
    const AVPixFmtDescriptor *descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

} // namespace

void KVRVirtualOutputSink::FrameDeleter::operator()(AVFrame *frame) const
{
    // Drops the frame's buffer references along with the struct. A pool buffer becomes free for
    // reuse once the encoder and m_last have let go of it as well.
    av_frame_free(&frame);
}

std::unique_ptr<KVRVirtualOutputSink> KVRVirtualOutputSink::open(const QString &url, const Format &format,
                                                                 const QString &container, const QString &videoCodec,
                                                                 const QString &audioCodec, QString *error)
{
    if (url.isEmpty()) {
        setError(error, QStringLiteral("No file or URL is set for the output."));
        return nullptr;
    }
    const AVPixelFormat source = scalerPixelFormat(format.pixelFormat);
    // Later steps rely on these checks: the time base needs a scale above zero, and the shift and
    // byte loop in queueAudio are written for samples of 16, 24 or 32 bits.
    if (source == AV_PIX_FMT_NONE || format.width <= 0 || format.height <= 0 || format.frameDuration <= 0
        || format.timeScale <= 0 || format.channels == 0
        || (format.bitsPerChannel != 16 && format.bitsPerChannel != 24 && format.bitsPerChannel != 32)) {
        setError(error, QStringLiteral("The output's format cannot be written."));
        return nullptr;
    }

    // From here on an early return destroys the half-built sink, and its destructor frees what
    // exists so far. As m_headerWritten is set at the very end, no trailer is written for a failed
    // open.
    std::unique_ptr<KVRVirtualOutputSink> sink(new KVRVirtualOutputSink);
    sink->m_format = format;
    sink->m_url = url;
    const QByteArray urlBytes = url.toUtf8();

    QString containerName = container;
    // A container named in the settings wins. Without one, a network address becomes a transport
    // stream, having no file ending to go by, and for the rest the ending decides, .mkv giving
    // Matroska for example.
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
    QString videoName = videoCodec;
    if (videoName.isEmpty()) {
        const QStringList candidates = defaultVideoCodecs(transportStream, format.pixelFormat);
        // If no candidate fits, the first one stays, so that the message below has a codec to
        // name.
        videoName = candidates.constFirst();
        for (const QString &candidate : candidates) {
            const AVCodec *codec = avcodec_find_encoder_by_name(candidate.toUtf8().constData());
            if (codec && writes(outputFormat, codec)) {
                videoName = candidate;
                break;
            }
        }
    }
    const AVCodec *videoEncoder = avcodec_find_encoder_by_name(videoName.toUtf8().constData());
    // A codec named in the settings is not replaced by another when it does not fit; opening fails
    // instead.
    if (!videoEncoder || !writes(outputFormat, videoEncoder)) {
        setError(error, QStringLiteral("The video codec %1 cannot be written to %2.").arg(videoName, url));
        return nullptr;
    }
    sink->m_videoCodec = avcodec_alloc_context3(videoEncoder);
    AVCodecContext *video = sink->m_videoCodec;
    video->width = format.width;
    video->height = format.height;
    // One tick is one frame, so a picture's timestamp is simply its number. A duration of 40 at a
    // scale of 1000 is reduced to 1/25, while 1001 at 30000 stays as it is.
    av_reduce(&video->time_base.num, &video->time_base.den, format.frameDuration, format.timeScale, INT_MAX);
    video->framerate = av_inv_q(video->time_base);
    video->sample_aspect_ratio = AVRational{1, 1};
    video->pix_fmt = encoderPixelFormat(videoEncoder, source);
    // 1 means bottom field first, 2 top field first and 3 progressive. encode marks the single
    // pictures by the same values, and the two must agree.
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
    // One thread a core this process may run on (a share given by taskset or
    // a container counts, not the machine's whole): whole frames at once
    // where the codec can (each is coded on its own), else slices of one
    // frame.
    const int threads = std::clamp(QThread::idealThreadCount(), 1, kMostCodecThreads);
    // A codec that can do neither keeps the thread count its context came with.
    if (videoEncoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
        video->thread_type = FF_THREAD_FRAME;
        video->thread_count = threads;
    } else if (videoEncoder->capabilities & AV_CODEC_CAP_SLICE_THREADS) {
        video->thread_type = FF_THREAD_SLICE;
        video->thread_count = threads;
    }
    if (videoEncoder->id == AV_CODEC_ID_FFV1) {
        // Slices came with version 3 of the FFV1 format, and they are what its threads share among
        // themselves.
        video->level = 3;
        video->slices = ffv1Slices(threads);
    } else if (videoEncoder->id == AV_CODEC_ID_MPEG2VIDEO) {
        // 50 Mbit/s from a width of 1280 up and 15 Mbit/s below, so 720 x 576 gets the lower rate.
        video->bit_rate = format.width >= 1280 ? 50'000'000 : 15'000'000;
        video->gop_size = 12;
        // Without B-frames no picture has to wait for a later one, and packets leave in display
        // order.
        video->max_b_frames = 0;
        // Lets the encoder code the two fields of a block apart, as they show different moments.
        // Unknown and progressive material goes without.
        if (format.fieldDominance == 1 || format.fieldDominance == 2)
            video->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    }
    // Such containers hold the codec's headers once, in their own header. The flag must be set
    // before avcodec_open2, which then produces the extradata that is copied to the stream below.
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
    // This is a wish: avformat_write_header may choose another time base for the stream, which is
    // why send rescales the packets.
    sink->m_videoStream->time_base = video->time_base;
    sink->m_videoStream->avg_frame_rate = video->framerate;

    // Audio.
    const QString audioName = !audioCodec.isEmpty() ? audioCodec
        : transportStream                          ? QStringLiteral("mp2")
                                                   : QStringLiteral("pcm_s%1le").arg(format.bitsPerChannel);
    // Without a name in the settings the PCM width follows the source: 24 bits gives pcm_s24le,
    // whose encoder takes 32-bit samples and stores their upper 24 bits.
    const AVCodec *audioEncoder = avcodec_find_encoder_by_name(audioName.toUtf8().constData());
    if (!audioEncoder || !writes(outputFormat, audioEncoder)) {
        setError(error, QStringLiteral("The audio codec %1 cannot be written to %2.").arg(audioName, url));
        return nullptr;
    }
    sink->m_audioCodec = avcodec_alloc_context3(audioEncoder);
    AVCodecContext *audio = sink->m_audioCodec;
    // Codecs for transport streams carry two channels: the first two go.
    sink->m_audioChannelsOut = audioEncoder->id == AV_CODEC_ID_MP2 ? int(std::min<uint32_t>(format.channels, 2))
                                                                    : int(format.channels);
    // Nothing here resamples, so the sound handed to encode has to come at this rate.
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
    // The FIFO holds samples already converted to the encoder's format. 4096 is just its first
    // size; writing more makes it grow.
    sink->m_audioFifo = av_audio_fifo_alloc(audio->sample_fmt, sink->m_audioChannelsOut, 4096);
    sink->m_audioFrame = av_frame_alloc();
    sink->m_packet = av_packet_alloc();

    // Pictures: frames of the encoder's format from a pool, so that a
    // buffer the encoder still reads (frame threads) is never written.
    sink->m_encodedPixelFormat = video->pix_fmt;
    // newFrame lays out the planes in one buffer of this size and has to use the same alignment,
    // or they would not fit.
    const int pictureBytes = av_image_get_buffer_size(video->pix_fmt, format.width, format.height, kRowAlignment);
    if (pictureBytes > 0) {
        sink->m_pictureBytes = std::size_t(pictureBytes);
        // If the size could not be worked out, the pool stays null and the check below ends the
        // opening.
        sink->m_pool = av_buffer_pool_init(std::size_t(pictureBytes), av_buffer_alloc);
    }
    if (!sink->m_audioFifo || !sink->m_audioFrame || !sink->m_packet || !sink->m_pool) {
        setError(error, QStringLiteral("Out of memory while preparing %1.").arg(url));
        return nullptr;
    }
    // 'v210' is unpacked to 10-bit planes first (its FFmpeg name here); the
    // scaler converts what the encoder does not take as it comes.
    if (video->pix_fmt != source) {
        // m_unpacked exists only when v210 needs a second conversion. fill takes a null pointer as
        // the sign to unpack straight into the encoder's frame. One such frame is enough, as its
        // contents are used up before the next picture.
        if (format.pixelFormat == kV210) {
            sink->m_unpacked = av_frame_alloc();
            if (sink->m_unpacked) {
                sink->m_unpacked->format = source;
                sink->m_unpacked->width = format.width;
                sink->m_unpacked->height = format.height;
            }
            if (!sink->m_unpacked || av_frame_get_buffer(sink->m_unpacked, kRowAlignment) < 0) {
                setError(error, QStringLiteral("Out of memory while preparing %1.").arg(url));
                return nullptr;
            }
        }
        // Width and height are the same on both sides, so nothing but the pixel format changes.
        sink->m_scaler = sws_getContext(format.width, format.height, source, format.width, format.height,
                                        video->pix_fmt, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!sink->m_scaler) {
            setError(error, QStringLiteral("Could not convert the pictures for the %1 encoder.").arg(videoName));
            return nullptr;
        }
    }
    // Black until the first picture comes.
    sink->m_last = sink->newFrame();
    if (!sink->m_last) {
        setError(error, QStringLiteral("Out of memory while preparing %1.").arg(url));
        return nullptr;
    }
    if (isRGB(video->pix_fmt)) {
        // Black 'BGRA' is zero bytes, its alpha included.
        std::memset(sink->m_last->buf[0]->data, 0, sink->m_last->buf[0]->size);
    } else {
        // Zero bytes would show as green in YUV. Black in video range needs luma 16 and chroma 128
        // in 8 bits, or 64 and 512 in 10 bits, and av_image_fill_black writes what the format asks
        // for.
        const ptrdiff_t linesizes[4] = {sink->m_last->linesize[0], sink->m_last->linesize[1],
                                        sink->m_last->linesize[2], sink->m_last->linesize[3]};
        av_image_fill_black(sink->m_last->data, linesizes, video->pix_fmt, AVCOL_RANGE_MPEG, format.width,
                            format.height);
    }

    // The target is opened after the encoders and the converter are ready, so that settings that
    // cannot work do not empty an existing file. Formats with AVFMT_NOFILE do their own I/O and
    // get no pb from here.
    if (!(outputFormat->flags & AVFMT_NOFILE)) {
        // A transport stream over UDP travels seven whole 188-byte packets to
        // a datagram, as receivers expect, unless the URL says otherwise.
        AVDictionary *options = nullptr;
        // 7 x 188 = 1316 bytes.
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
    // From here on the file is owed a trailer, and the destructor sees to it if finish is not
    // called.
    sink->m_headerWritten = true;
    return sink;
}

KVRVirtualOutputSink::~KVRVirtualOutputSink()
{
    // A sink dropped without finish still drains its encoders and completes the file, though
    // errors can no longer be told to the caller.
    if (m_headerWritten && !m_finished)
        finish(nullptr);
    // finish closes the target and nulls the pointer, so what is left to close here is the target
    // of an open that failed at the header.
    if (m_context && m_context->pb && !(m_context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_context->pb);
    // Frees the two streams as well, which is why they are not freed by name.
    avformat_free_context(m_context);
    avcodec_free_context(&m_videoCodec);
    avcodec_free_context(&m_audioCodec);
    m_last.reset();
    av_frame_free(&m_unpacked);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    if (m_audioFifo)
        av_audio_fifo_free(m_audioFifo);
    sws_freeContext(m_scaler);
    // Frames still held elsewhere keep their buffers; the pool goes with the last.
    av_buffer_pool_uninit(&m_pool);
}

QString KVRVirtualOutputSink::videoCodecName() const
{
    return m_videoCodec && m_videoCodec->codec ? QString::fromLatin1(m_videoCodec->codec->name) : QString();
}

int KVRVirtualOutputSink::videoCodecThreads() const
{
    // A result of 0 means that there is no encoder; a context whose own count is 0 is given as 1.
    return m_videoCodec ? std::max(1, m_videoCodec->thread_count) : 0;
}

// Wraps one pool buffer that holds all planes of a picture. The buffer may still hold an older
// picture, so the caller has to write every plane. Null means out of memory.
KVRVirtualOutputSink::Frame KVRVirtualOutputSink::newFrame()
{
    Frame frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->format = m_encodedPixelFormat;
    frame->width = m_format.width;
    frame->height = m_format.height;
    frame->buf[0] = av_buffer_pool_get(m_pool);
    if (!frame->buf[0]
        || av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data,
                                AVPixelFormat(m_encodedPixelFormat), m_format.width, m_format.height, kRowAlignment)
            < 0)
        return nullptr;
    frame->extended_data = frame->data;
    return frame;
}

// Converts a new picture, or repeats the last good one when none came or the new one could not be
// used. In that second case error is set although a frame is returned, so callers must not take a
// frame as proof of success.
KVRVirtualOutputSink::Frame KVRVirtualOutputSink::picture(const platform::PixelBuffer *picture, QString *error)
{
    if (picture) {
        Frame frame = newFrame();
        if (!frame) {
            setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
        } else if (fill(frame.get(), *picture, error)) {
            // The clone shares the buffer and copies no pixels, so nobody may write to the frame
            // after this. If cloning fails m_last is null, and a later repeat yields null, which
            // encode reports.
            m_last.reset(av_frame_clone(frame.get()));
            return frame;
        }
    }
    // A repeat is a new frame over the same pixels, so that encode can give it a timestamp of its
    // own.
    return Frame(m_last ? av_frame_clone(m_last.get()) : nullptr);
}

bool KVRVirtualOutputSink::fill(AVFrame *frame, const platform::PixelBuffer &picture, QString *error)
{
    // The converter and the row loops below are set up for one size and layout, so a picture of
    // another kind is refused rather than misread.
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
    const uint8_t *base = picture.baseAddress();
    const std::size_t bytesPerRow = picture.bytesPerRow();
    const int height = m_format.height;
    if (m_format.pixelFormat == kV210) {
        // Straight into the encoder's planes when it takes 10-bit 4:2:2.
        AVFrame *planes = m_unpacked ? m_unpacked : frame;
        // Row by row, since source and planes have strides of their own. linesize counts bytes,
        // hence it is added before the cast to 16-bit samples.
        for (int row = 0; row < height; ++row) {
            KVRV210::unpackRow(base + row * bytesPerRow, m_format.width,
                               reinterpret_cast<uint16_t *>(planes->data[0] + row * planes->linesize[0]),
                               reinterpret_cast<uint16_t *>(planes->data[1] + row * planes->linesize[1]),
                               reinterpret_cast<uint16_t *>(planes->data[2] + row * planes->linesize[2]));
        }
        if (m_unpacked)
            sws_scale(m_scaler, m_unpacked->data, m_unpacked->linesize, 0, height, frame->data, frame->linesize);
        return true;
    }
    if (m_scaler) {
        // The formats that come this far are packed, so one plane and one stride describe the
        // whole picture.
        const uint8_t *sourcePlanes[4] = {base, nullptr, nullptr, nullptr};
        const int sourceStrides[4] = {int(bytesPerRow), 0, 0, 0};
        sws_scale(m_scaler, sourcePlanes, sourceStrides, 0, height, frame->data, frame->linesize);
    } else {
        // BGRA has 4 bytes a pixel, otherwise it is 2: 1920 pixels make 7680 or 3840 bytes. The
        // padding after them is not copied, as it can differ between source and frame.
        const std::size_t rowBytes = std::size_t(m_format.width) * (m_format.pixelFormat == kBGRA ? 4 : 2);
        av_image_copy_plane(frame->data[0], frame->linesize[0], base, int(bytesPerRow), int(rowBytes), height);
    }
    return true;
}

bool KVRVirtualOutputSink::encode(Frame picture, const QByteArray &audio, uint64_t sampleFrames, QString *error)
{
    // Once finish has flushed the encoders they accept no more input.
    if (m_finished)
        return setError(error, QStringLiteral("%1 is already closed.").arg(m_url));
    if (!picture)
        return setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
    picture->pts = m_framesWritten;
    picture->interlaced_frame = m_format.fieldDominance == 1 || m_format.fieldDominance == 2;
    picture->top_field_first = m_format.fieldDominance == 2;
    // The encoder takes its own reference; the buffer goes back to the pool
    // when it lets go.
    if (!send(m_videoCodec, m_videoStream, picture.get(), error))
        return false;
    // Counted after the encoder took the picture, so a refused one leaves no gap in the numbering.
    ++m_framesWritten;
    return queueAudio(audio, sampleFrames, error) && encodeAudio(false, error);
}

// Turns interleaved little-endian integer samples into the encoder's format and appends them to
// the FIFO. Channels are not mixed: when fewer go out than come in, the later ones are dropped.
bool KVRVirtualOutputSink::queueAudio(const QByteArray &audio, uint64_t sampleFrames, QString *error)
{
    if (sampleFrames == 0)
        return true;
    const int channelsIn = int(m_format.channels);
    const int bytesPerSample = int(m_format.bitsPerChannel / 8);
    const int shift = 32 - int(m_format.bitsPerChannel);
    const std::size_t bytesIn = std::size_t(sampleFrames) * channelsIn * bytesPerSample;
    const auto *in = reinterpret_cast<const uint8_t *>(audio.constData());
    // Too little data counts as none at all. The whole span then becomes silence of the same
    // length, which keeps the sound in step with the pictures.
    const bool haveAudio = std::size_t(audio.size()) >= bytesIn;

    const AVSampleFormat format = m_audioCodec->sample_fmt;
    const bool planar = av_sample_fmt_is_planar(format);
    const int bytesOut = av_get_bytes_per_sample(format);
    const int channelsOut = m_audioChannelsOut;
    const int planes = planar ? channelsOut : 1;
    std::vector<std::vector<uint8_t>> buffers(planes);
    // A planar format gets one buffer a channel, an interleaved one a single buffer for all. Zero
    // is silence in the signed and float formats handled here.
    for (auto &buffer : buffers)
        buffer.assign(std::size_t(sampleFrames) * bytesOut * (planar ? 1 : channelsOut), 0);

    if (haveAudio) {
        for (uint64_t frame = 0; frame < sampleFrames; ++frame) {
            for (int channel = 0; channel < channelsOut; ++channel) {
                // The step is over the channels that come in, not those that go out: with 8
                // channels of 24 bits, channel 1 of frame 2 starts at byte (2 x 8 + 1) x 3 = 51.
                const uint8_t *sample = in + (frame * channelsIn + channel) * bytesPerSample;
                uint32_t raw = 0;
                for (int byte = 0; byte < bytesPerSample; ++byte)
                    raw |= uint32_t(sample[byte]) << (8 * byte);
                // The sample's top bit lands on bit 31 and becomes the sign: 24-bit 0x800000
                // shifted by 8 is 0x80000000, the lowest value. The cases below can then ignore
                // the source's width.
                const int32_t value = int32_t(raw << shift); // full scale in 32 bits
                uint8_t *out = planar ? buffers[channel].data() + frame * bytesOut
                                      : buffers[0].data() + (frame * channelsOut + channel) * bytesOut;
                switch (format) {
                case AV_SAMPLE_FMT_S16:
                case AV_SAMPLE_FMT_S16P: {
                    // Keeps the upper half, so wider samples are cut without rounding or dither.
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
                    // Dividing by 2 to the power of 31 maps full scale to -1 to 1; 0x40000000
                    // becomes 0.5.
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
    // Silence put in for absent sound is counted too.
    m_sampleFramesWritten += int64_t(sampleFrames);
    return true;
}

// Cuts the FIFO into frames of the size the encoder wants and sends them. MP2 takes 1152 samples,
// so of 1920 queued ones 768 wait for the next call. PCM has no fixed size and takes all there is
// at once.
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
        // Less than a full frame gets this far only when flushing: 768 samples left over for MP2
        // go out as 1152, the last 384 silent.
        const int count = std::min(available, frameSize);
        // The encoder may still hold the previous buffer, so the frame lets go of it and gets a
        // fresh one instead of being overwritten. This also clears the fields, which
        // av_frame_get_buffer expects.
        av_frame_unref(m_audioFrame);
        m_audioFrame->nb_samples = frameSize; // a short last frame is padded with silence
        m_audioFrame->format = m_audioCodec->sample_fmt;
        m_audioFrame->sample_rate = m_audioCodec->sample_rate;
        av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioCodec->ch_layout);
        if (av_frame_get_buffer(m_audioFrame, 0) < 0)
            return setError(error, QStringLiteral("Out of memory while writing %1.").arg(m_url));
        // Must come before the read, which fills just the first count samples and leaves the rest
        // silent.
        av_samples_set_silence(m_audioFrame->data, 0, frameSize, m_audioChannelsOut, m_audioCodec->sample_fmt);
        av_audio_fifo_read(m_audioFifo, reinterpret_cast<void **>(m_audioFrame->data), count);
        m_audioFrame->pts = m_audioPts;
        m_audioPts += frameSize;
        if (!send(m_audioCodec, m_audioStream, m_audioFrame, error))
            return false;
    }
}

// Gives one frame to an encoder and writes out the packets that are then ready. A null frame tells
// the encoder that no more will come and drains what it still holds.
bool KVRVirtualOutputSink::send(AVCodecContext *codec, AVStream *stream, AVFrame *frame, QString *error)
{
    int result = avcodec_send_frame(codec, frame);
    // End of file in answer to a null frame means that the encoder was flushed before, which is no
    // failure.
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF))
        return setError(error, QStringLiteral("Could not encode for %1: %2").arg(m_url, errorText(result)));
    // One frame can yield no packet or several, as frame threads hold pictures back. The loop ends
    // when the encoder wants more input or is fully drained; emptying it here lets it accept the
    // next frame.
    while (true) {
        result = avcodec_receive_packet(codec, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
            return setError(error, QStringLiteral("Could not encode for %1: %2").arg(m_url, errorText(result)));
        // From the encoder's ticks to the muxer's: frame 25 at 1/25 becomes 1000 in a stream that
        // counts milliseconds.
        av_packet_rescale_ts(m_packet, codec->time_base, stream->time_base);
        m_packet->stream_index = stream->index;
        // Takes over the packet's data and leaves m_packet blank for the next round. The muxer may
        // keep packets back to order video and sound by time.
        result = av_interleaved_write_frame(m_context, m_packet);
        if (result < 0)
            return setError(error, QStringLiteral("Could not write to %1: %2").arg(m_url, errorText(result)));
    }
}

bool KVRVirtualOutputSink::finish(QString *error)
{
    if (m_finished)
        return true;
    // Set before the work, so that neither a second call nor the destructor writes the end again,
    // even if a step below fails.
    m_finished = true;
    // The rest of the FIFO has to reach the sound encoder before that is flushed, as it takes
    // nothing afterwards.
    bool ok = encodeAudio(true, error);
    // send stands left of the && so that it runs even after a failure, and as much as possible
    // still gets into the file. error is passed on just while all went well, which keeps the first
    // reason.
    ok = send(m_videoCodec, m_videoStream, nullptr, ok ? error : nullptr) && ok;
    ok = send(m_audioCodec, m_audioStream, nullptr, ok ? error : nullptr) && ok;
    // Also writes the packets the muxer still held back, so it has to come after both encoders are
    // drained and before the target is closed.
    const int result = av_write_trailer(m_context);
    if (result < 0 && ok)
        ok = setError(error, QStringLiteral("Could not finish %1: %2").arg(m_url, errorText(result)));
    if (m_context->pb && !(m_context->oformat->flags & AVFMT_NOFILE))
        avio_closep(&m_context->pb);
    return ok;
}
