/*
 * Decodes a media file from start to end and turns it into plain numbers to compare: codes per
 * picture and two vectors of samples. readBack opens the container, picks one video and one audio
 * stream, then feeds packets to the two decoders in file order. After each packet, takePictures or
 * takeSamples empties that decoder into the result, and codesOfLuma reads the bright and dark bars
 * of each picture. Both decoders share one frame and one status variable, so each must be emptied
 * before the other runs. A failure sets the error text and ends the reading, and what was gathered
 * before it stays in the result.
 */
#include "OnAirReadBack.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>
#include <memory>

namespace onair {

namespace {

// The band of codes (rows 440-639); the rows read are one of each field.
constexpr int kTopFieldRow = 540;
// Rows count from 0, so even rows belong to the top field and odd rows to the bottom one. Two
// neighbouring rows thus give the code of each field.
constexpr int kBottomFieldRow = 541;
constexpr int kClipBits = 3;
constexpr int kFrameBits = 8;

// Does no bounds check: the caller must keep row and x inside the plane. The row offset is
// computed as ptrdiff_t, so the product cannot overflow an int.
int lumaAt(const uint8_t *luma, int bytesPerRow, int row, int x)
{
    return luma[std::ptrdiff_t(row) * bytesPerRow + x];
}

// Bars of `count` bits from x = first, 80 pixels each, read in their middle.
int bitsAt(const uint8_t *luma, int bytesPerRow, int row, int first, int count)
{
    // The leftmost bar is the lowest bit. With first = 480 and count = 8 the reads are at x = 520,
    // 600, up to 1080; frame 107 (64 + 32 + 8 + 2 + 1) has its bright bars at 520, 600, 760, 920
    // and 1000.
    int value = 0;
    for (int bit = 0; bit < count; ++bit) {
        if (lumaAt(luma, bytesPerRow, row, first + 80 * bit + 40) > 125)
            value |= 1 << bit;
    }
    return value;
}

// The closers let unique_ptr release the library's objects on every return path. The libav
// functions take the address of a pointer and null it; here that is the by-value parameter, which
// is why a local copy is enough.
struct FormatCloser
{
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecCloser
{
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameCloser
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketCloser
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

QString averror(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Returns an opened decoder that the caller owns, or null with the error set. An unknown codec
// leaves the context null, and the first test below then stops before anything uses it.
std::unique_ptr<AVCodecContext, CodecCloser> openDecoder(const AVStream *stream, QString *error)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecCloser> context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0
        || avcodec_open2(context.get(), codec, nullptr) < 0) {
        *error = QStringLiteral("no decoder for stream %1").arg(stream->index);
        return nullptr;
    }
    return context;
}

} // namespace

PictureCodes codesOfLuma(const uint8_t *luma, int bytesPerRow, int width, int height)
{
    PictureCodes codes;
    // The rows and columns read below are fixed for this size, so any other size returns the
    // defaults: kOther and frame numbers of -1.
    if (width != 1920 || height != 1080)
        return codes;
    // The clip bars end at x = 399 and the frame bars start at 480, so x = 440 shows the band's
    // own ground whatever the code is.
    const int gap = lumaAt(luma, bytesPerRow, kTopFieldRow, 440); // between the two codes
    const int outside = lumaAt(luma, bytesPerRow, 100, 960);
    int background = 0;
    if (gap < 40 && outside < 40) {
        codes.clip = PictureCodes::kBlack;
        codes.bottomClip = PictureCodes::kBlack;
        // Black is compared with the nominal video level 16, while grey below uses the level
        // measured in this picture. An even picture at 35 therefore still counts as black but not
        // as plain, since 35 - 16 is more than 12.
        background = 16;
    } else if (std::abs(gap - 128) < 20 && std::abs(outside - 126) < 20) {
        codes.clip = bitsAt(luma, bytesPerRow, kTopFieldRow, 160, kClipBits);
        codes.bottomClip = bitsAt(luma, bytesPerRow, kBottomFieldRow, 160, kClipBits);
        codes.topFrame = bitsAt(luma, bytesPerRow, kTopFieldRow, 480, kFrameBits);
        codes.bottomFrame = bitsAt(luma, bytesPerRow, kBottomFieldRow, 480, kFrameBits);
        background = outside;
    } else {
        return codes;
    }
    codes.plainOutsideBand = true;
    // Rows 420 and 660 lie just above and below the band; the outermost two rows at top and bottom
    // cover the edge lines of both fields.
    for (int row : {0, 1, 20, 200, 420, 660, 900, 1078, 1079}) {
        for (int x : {0, 20, 300, 960, 1620, 1900, 1919}) {
            if (std::abs(lumaAt(luma, bytesPerRow, row, x) - background) > 12)
                codes.plainOutsideBand = false;
        }
    }
    return codes;
}

ReadBack readBack(const QString &path)
{
    ReadBack result;
    AVFormatContext *opened = nullptr;
    int status = avformat_open_input(&opened, path.toUtf8().constData(), nullptr, nullptr);
    if (status < 0) {
        result.error = QStringLiteral("cannot open %1: %2").arg(path, averror(status));
        return result;
    }
    // Ownership is taken only after a successful open, because avformat_open_input frees the
    // context itself when it fails.
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if ((status = avformat_find_stream_info(format.get(), nullptr)) < 0) {
        result.error = QStringLiteral("no stream information: %1").arg(averror(status));
        return result;
    }
    const int videoIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (videoIndex < 0 || audioIndex < 0) {
        result.error = QStringLiteral("the file lacks a video or an audio stream");
        return result;
    }
    const AVStream *videoStream = format->streams[videoIndex];
    const AVStream *audioStream = format->streams[audioIndex];
    result.width = videoStream->codecpar->width;
    result.height = videoStream->codecpar->height;
    result.fieldOrder = videoStream->codecpar->field_order;
    result.sampleRate = audioStream->codecpar->sample_rate;
    result.channels = audioStream->codecpar->ch_layout.nb_channels;
    result.bitsPerSample = audioStream->codecpar->bits_per_coded_sample;

    auto video = openDecoder(videoStream, &result.error);
    auto audio = openDecoder(audioStream, &result.error);
    if (!video || !audio)
        return result;
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());

    const auto takePictures = [&]() -> bool {
        // One packet may yield no picture, one or several, so the decoder is read until it has
        // nothing more to give.
        while ((status = avcodec_receive_frame(video.get(), frame.get())) >= 0) {
            const auto *descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
            result.pixelFormat = QString::fromLatin1(descriptor ? descriptor->name : "?");
            // Planar YUV of 8 bits: the first plane is the luma.
            if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) || !(descriptor->flags & AV_PIX_FMT_FLAG_PLANAR)
                || descriptor->comp[0].depth != 8) {
                result.error = QStringLiteral("pictures in %1, not 8-bit planar YUV").arg(result.pixelFormat);
                return false;
            }
            PictureCodes codes = codesOfLuma(frame->data[0], frame->linesize[0], frame->width, frame->height);
            if (descriptor->nb_components >= 3 && frame->width == 1920 && frame->height == 1080) {
                // Chroma planes may be smaller than luma, so the point (960, 100) is scaled by the
                // format's shifts: 4:2:0 reads (480, 50), 4:2:2 reads (480, 100).
                const int x = 960 >> descriptor->log2_chroma_w;
                const int y = 100 >> descriptor->log2_chroma_h;
                codes.redDifference = int(frame->data[2][std::ptrdiff_t(y) * frame->linesize[2] + x]) - 128;
            }
            result.pictures.push_back(codes);
            av_frame_unref(frame.get());
        }
        // EAGAIN means the decoder wants another packet and EOF that it is drained; both are
        // normal ends, and other codes are failures.
        return status == AVERROR(EAGAIN) || status == AVERROR_EOF;
    };
    const auto takeSamples = [&]() -> bool {
        while ((status = avcodec_receive_frame(audio.get(), frame.get())) >= 0) {
            const int channels = frame->ch_layout.nb_channels;
            const auto sampleFormat = AVSampleFormat(frame->format);
            if (channels < 2 || (sampleFormat != AV_SAMPLE_FMT_S32 && sampleFormat != AV_SAMPLE_FMT_S32P)) {
                result.error = QStringLiteral("audio of %1 channels in %2, not 32-bit integers")
                                   .arg(channels)
                                   .arg(QString::fromLatin1(av_get_sample_fmt_name(sampleFormat)));
                return false;
            }
            for (int i = 0; i < frame->nb_samples; ++i) {
                int32_t left = 0;
                int32_t right = 0;
                if (sampleFormat == AV_SAMPLE_FMT_S32) {
                    const auto *samples = reinterpret_cast<const int32_t *>(frame->data[0]);
                    // Interleaved samples advance by the channel count: with 8 channels, i = 2
                    // reads entries 16 and 17. The planar format below has one plane per channel
                    // instead.
                    left = samples[std::ptrdiff_t(i) * channels];
                    right = samples[std::ptrdiff_t(i) * channels + 1];
                } else {
                    left = reinterpret_cast<const int32_t *>(frame->data[0])[i];
                    right = reinterpret_cast<const int32_t *>(frame->data[1])[i];
                }
                // Decoded 24-bit PCM stands in the top 24 bits.
                result.left.push_back(left / 256);
                // Division keeps the sign: a stored -256 becomes -1. Both vectors grow by one per
                // step, so equal indexes are the same instant.
                result.right.push_back(right / 256);
            }
            av_frame_unref(frame.get());
        }
        return status == AVERROR(EAGAIN) || status == AVERROR_EOF;
    };

    while ((status = av_read_frame(format.get(), packet.get())) >= 0) {
        bool fine = true;
        if (packet->stream_index == videoIndex) {
            fine = avcodec_send_packet(video.get(), packet.get()) >= 0 && takePictures();
        } else if (packet->stream_index == audioIndex) {
            fine = avcodec_send_packet(audio.get(), packet.get()) >= 0 && takeSamples();
        }
        // Packets of other streams come here undecoded and must be released too, and the release
        // comes before the early return.
        av_packet_unref(packet.get());
        if (!fine) {
            if (result.error.isEmpty())
                result.error = QStringLiteral("decoding failed: %1").arg(averror(status));
            return result;
        }
    }
    if (status != AVERROR_EOF) {
        result.error = QStringLiteral("reading failed: %1").arg(averror(status));
        return result;
    }
    // A null packet starts draining: pictures held back for reordering, as with B-frames, come out
    // only now. Without it the last ones would be missing from the result.
    avcodec_send_packet(video.get(), nullptr);
    avcodec_send_packet(audio.get(), nullptr);
    if (!takePictures() || !takeSamples()) {
        if (result.error.isEmpty())
            result.error = QStringLiteral("flushing failed: %1").arg(averror(status));
    }
    return result;
}

} // namespace onair
