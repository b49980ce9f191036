#pragma once

#include "KVRIOLib/decoding/KVRDecodedFramePool.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRFrameScaler.h"
#include "platform/MediaTime.h"

#include <QByteArray>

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

// The platform decoder's role: decodes the compressed formats of QuickTime
// and the broadcast containers (ProRes, H.264 in QuickTime, MPEG-1/2/4, DV,
// Motion-JPEG, older QuickTime codecs) from the format description alone,
// with a libavcodec context of its own. Besides decoding it strips the
// blanking lines on top of IMX pictures and moves standard-definition
// pictures down a line when the field order is to be reversed.
//
// Pictures come out in the codec's order; a picture still held by the codec
// comes out in a later decode call, at flush or at finish. A sample decoded
// with shouldOutput false or marked not to display never comes out.
//
// Thread contract: as KVRDecoderProtocol (one serial queue). Opening and
// closing the codec hold KVRMutex.
class KVRVideoToolboxDecoder : public KVRDecoderProtocol
{
public:
    explicit KVRVideoToolboxDecoder(std::shared_ptr<const platform::FormatDescription> videoFormatDescription);
    ~KVRVideoToolboxDecoder() override;
    KVRVideoToolboxDecoder(const KVRVideoToolboxDecoder &) = delete;
    KVRVideoToolboxDecoder &operator=(const KVRVideoToolboxDecoder &) = delete;

    int64_t framesNeededForPlayback() const override;
    void setDelegate(KVRDecoderDelegateProtocol *delegate) override { m_delegate = delegate; }
    void setOutputDimensions(KVRDimensions dimensions) override { m_outputDimensions = dimensions; }
    void setPixelFormat(platform::FourCC pixelFormat) override { m_pixelFormat = pixelFormat; }
    bool setup() override;
    void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool shouldOutput) override;
    // Hands out what the codec still holds, then forgets its state: pictures
    // of before a jump never come out after it.
    void flush() override;
    void finish() override;

    bool respondsToReverseFieldOrder() const override { return true; }
    bool reverseFieldOrder() const override { return m_reverseField; }
    void setReverseFieldOrder(bool reverse) override { m_reverseField = reverse; }

    KVRDimensions outputDimensions() const { return m_outputDimensions; }
    bool isIMX() const { return m_isIMX; }
    uint64_t topPaddingPixels() const { return m_topPaddingPixels; }
    // The threads libavcodec decodes with (after setup).
    int threadCount() const;

    // Blanking lines on top of an IMX picture by its MPEG-2 profile; 0 for
    // any other profile.
    static uint64_t imxTopPaddingForProfile(uint32_t profile);

    // Where a picture of sourceHeight lines goes in an output of
    // outputHeight lines when the field order is corrected.
    struct FieldOrderCorrection {
        bool applies = false;
        int outputHeight = 0;   // may grow by one line
        int verticalOffset = 0; // first output line of the picture
    };
    static FieldOrderCorrection fieldOrderCorrection(int sourceHeight, int outputHeight, bool reverseField);

    // The libavcodec decoder for a codec code; AV_CODEC_ID_NONE (0) when none.
    static int codecIDForCodecType(platform::FourCC codecType);
    // The codec's setup bytes from the description's extension atoms ('avcC',
    // 'esds' as its decoder-specific information); empty when it has none.
    static QByteArray extradataForDescription(const platform::FormatDescription &description);

private:
    struct Submitted {
        int64_t duration = 0;
        int32_t timescale = 0;
        bool output = true;
        uint64_t sequence = 0; // submission order
        // The sample's own decoding time, handed out with its picture.
        platform::MediaTime decodeTime = platform::MediaTime::invalid();
    };

    // Sends one packet (null: drain) and hands out every picture that comes
    // out; the libavcodec result of sending a packet. A drain reports its
    // own errors and answers 0.
    int sendPacket(const AVPacket *packet);
    void receivePictures();
    // A sample that produced no picture: reported when it was asked for.
    void failSubmitted(int64_t pts, int status);
    void failOldestSubmitted(int status);
    void didDecompressFrame(AVFrame *frame);
    std::shared_ptr<platform::SampleBuffer> pictureForFrame(const AVFrame *frame, const Submitted &submitted,
                                                            int64_t pts);
    void reportFailure(const platform::MediaTime &presentationTime);

    std::shared_ptr<const platform::FormatDescription> m_videoFormatDescription;
    std::shared_ptr<const platform::FormatDescription> m_outVideoFormatDescription;
    std::shared_ptr<platform::PixelBufferPool> m_pixelBufferPool;
    AVCodecContext *m_codecContext = nullptr;
    KVRDecodedFramePool::User m_pictureMemory; // while the codec is open
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    KVRFrameScaler m_scaler;
    KVRDimensions m_outputDimensions;
    platform::FourCC m_pixelFormat{"2vuy"};
    uint64_t m_topPaddingPixels = 0;
    int32_t m_timescale = 0; // of the last sample submitted
    KVRDecoderDelegateProtocol *m_delegate = nullptr;
    bool m_reverseField = false;
    bool m_isIMX = false;
    FieldOrderCorrection m_correction;
    // By presentation time value. A time sent twice (a packet decoded twice)
    // is held twice, the first sent first: each of its pictures takes one.
    std::multimap<int64_t, Submitted> m_submitted;
    // The first held for the time, or end().
    std::multimap<int64_t, Submitted>::iterator submittedAt(int64_t pts);
    uint64_t m_sequence = 0;
};
