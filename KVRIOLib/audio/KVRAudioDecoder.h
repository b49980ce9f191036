#pragma once

#include "platform/AudioStreamBasicDescription.h"
#include "platform/Error.h"

#include <QByteArray>

#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace platform {
class SampleBuffer;
}

// Decodes compressed audio (AAC, Apple Lossless, MPEG layers 1 to 3, IMA4,
// mu-law, A-law) with libavcodec, one sample buffer of packets at a time.
//
// The decoder's configuration ("magic cookie" of AAC and Apple Lossless) is
// the codec's extradata as the container holds it. The first frame decoded
// after creation or flush() belongs to the presentation time of the first
// packet handed in: no priming is removed here, the audio engine trims to its
// sync time itself.
//
// Not thread-safe: its owner calls it from one queue at a time.
class KVRAudioDecoder
{
public:
    // Frames owned by the caller; freed with av_frame_free when dropped.
    struct FrameDeleter {
        void operator()(AVFrame *frame) const;
    };
    using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

    // A decoder for the format's ID. Fails with AVERROR_DECODER_NOT_FOUND for
    // a format no decoder here reads, AVERROR(EINVAL) for a description
    // without sample rate or channels.
    static platform::Result<std::unique_ptr<KVRAudioDecoder>> create(const platform::AudioStreamBasicDescription &format);
    ~KVRAudioDecoder();

    KVRAudioDecoder(const KVRAudioDecoder &) = delete;
    KVRAudioDecoder &operator=(const KVRAudioDecoder &) = delete;

    // Sets the decoder configuration and opens the decoder with it. Returns 0
    // or FFmpeg's error; after a failure the decoder opens again without a
    // configuration at the next decode.
    int setMagicCookie(const QByteArray &cookie);

    // Decodes every packet of the buffer, in order, and appends the frames
    // that come out to `frames`. Returns 0 or the first error; on an error no
    // frame of this buffer is appended.
    int decode(const platform::SampleBuffer &buffer, std::vector<Frame> &frames);

    // Forgets the packets and frames in flight (after a seek).
    void flush();

private:
    explicit KVRAudioDecoder(const platform::AudioStreamBasicDescription &format);
    int open();
    int sendPacket(AVPacket *packet, std::vector<Frame> &frames);

    platform::AudioStreamBasicDescription m_format;
    int m_codecId = 0;         // AVCodecID
    AVCodecContext *m_context = nullptr; // owned; opened by open()
    bool m_isOpen = false;
    AVPacket *m_packet = nullptr;  // owned; reused for every packet
};
