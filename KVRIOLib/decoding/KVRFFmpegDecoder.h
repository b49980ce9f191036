#pragma once

#include "KVRIOLib/decoding/KVRDecodedFramePool.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRFrameScaler.h"
#include "platform/MediaTime.h"

#include <cstdint>
#include <map>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class KVRDecoderDelegateProtocol;

namespace platform {
class FormatDescription;
class PixelBufferPool;
}

// Decodes with libavcodec on the movie reader's own codec context and scales
// every picture with libswscale straight into a pooled buffer.
//
// Thread contract: as KVRDecoderProtocol (one serial queue). Opening and
// closing the codec hold KVRMutex, like the reader's stream probing.
// The reader owns the context and must outlive this decoder.
class KVRFFmpegDecoder : public KVRDecoderProtocol
{
public:
    KVRFFmpegDecoder(AVCodecContext *codecContext, bool reverseField);
    ~KVRFFmpegDecoder() override;
    KVRFFmpegDecoder(const KVRFFmpegDecoder &) = delete;
    KVRFFmpegDecoder &operator=(const KVRFFmpegDecoder &) = delete;

    int64_t framesNeededForPlayback() const override { return 5; }
    void setDelegate(KVRDecoderDelegateProtocol *delegate) override { m_delegate = delegate; }
    void setOutputDimensions(KVRDimensions dimensions) override { m_outputDimensions = dimensions; }
    void setPixelFormat(platform::FourCC pixelFormat) override { m_pixelFormat = pixelFormat; }
    bool setup() override;
    void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool shouldOutput) override;
    void flush() override;
    void finish() override;

    bool respondsToReverseFieldOrder() const override { return true; }
    bool reverseFieldOrder() const override { return m_reverseField; }
    void setReverseFieldOrder(bool reverse) override { m_reverseField = reverse; }

private:
    // What the decoder remembers of a submitted sample until its picture
    // comes out (pictures come out later than their packet, and not
    // necessarily in submission order).
    struct Submitted {
        int64_t duration = 0;
        bool doNotDisplay = false;
        uint64_t sequence = 0; // submission order
        // The sample's own decoding time, handed out with its picture.
        platform::MediaTime decodeTime = platform::MediaTime::invalid();
    };

    // Sends the packet (null: drain) and hands out every picture that comes out.
    void decodePacket(const AVPacket *packet);
    void receiveFrames();
    // A packet that produced no picture: reported to the delegate, unless
    // it was never to be shown.
    void failSubmitted(int64_t pts);
    void failOldestSubmitted();
    // One decoded picture into a pooled buffer; none when it can't be made.
    std::shared_ptr<platform::SampleBuffer> sampleBufferForFrame(int64_t duration);

    AVCodecContext *m_codecContext = nullptr; // the reader's
    KVRDecodedFramePool::User m_pictureMemory; // while the codec is open
    bool m_codecOpened = false;
    std::shared_ptr<platform::PixelBufferPool> m_pixelBufferPool;
    std::shared_ptr<const platform::FormatDescription> m_outVideoFormatDescription;
    KVRFrameScaler m_scaler;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    KVRDimensions m_outputDimensions;
    platform::FourCC m_pixelFormat{"2vuy"};
    int32_t m_timescale = 0;
    bool m_reverseField = false;
    KVRDecoderDelegateProtocol *m_delegate = nullptr;
    // By presentation time value. A time sent twice (a packet decoded twice)
    // is held twice, the first sent first: each of its pictures takes one.
    std::multimap<int64_t, Submitted> m_submitted;
    // The first held for the time, or end().
    std::multimap<int64_t, Submitted>::iterator submittedAt(int64_t pts);
    uint64_t m_sequence = 0;
};
