#pragma once

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"

#include <cstdint>
#include <memory>
#include <mutex>

class KVRDNxHDCodec;
class KVRDecoderDelegateProtocol;

namespace platform {
class FormatDescription;
class PixelBuffer;
class PixelBufferPool;
class PixelTransferSession;
}

// Decodes DNxHD (SMPTE VC-3) frames, from any container, through the DNxHD
// codec kit: one codec object per decoder, configured by the compression ID
// of the first frame, decoding straight into a pooled buffer (or into a
// buffer of the video's size that is then scaled, when the consumer asks
// for another size).
//
// The kit's library is shared by every decoder of the process: it is
// initialised when the first decoder is set up and terminated when the last
// is freed, counted under one process-wide lock.
//
// Thread contract: as KVRDecoderProtocol (one serial queue); only the kit's
// user count is shared, under its lock.
class KVRDNxHDDecoder : public KVRDecoderProtocol
{
public:
    explicit KVRDNxHDDecoder(std::shared_ptr<const platform::FormatDescription> videoFormatDescription);
    ~KVRDNxHDDecoder() override;
    KVRDNxHDDecoder(const KVRDNxHDDecoder &) = delete;
    KVRDNxHDDecoder &operator=(const KVRDNxHDDecoder &) = delete;

    int64_t framesNeededForPlayback() const override { return 3; }
    void setDelegate(KVRDecoderDelegateProtocol *delegate) override { m_delegate = delegate; }
    void setOutputDimensions(KVRDimensions dimensions) override { m_outputDimensions = dimensions; }
    void setPixelFormat(platform::FourCC pixelFormat) override { m_pixelFormat = pixelFormat; }
    bool setup() override;
    void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool shouldOutput) override;
    // The kit holds no frames between calls.
    void flush() override {}
    void finish() override {}

    // The compression ID of a frame: the big-endian 32-bit number at byte
    // 0x28; false when the frame is too short to hold it.
    static bool compressionIDOfFrame(const uint8_t *data, std::size_t size, int32_t *compressionID);
    // The codec's layout value and second value for a compression ID.
    static int32_t layoutValueForCompressionID(int32_t compressionID);
    static int32_t secondValueForCompressionID(int32_t compressionID);
    // The kit's component type for a pixel format handed out.
    static int32_t componentTypeForPixelFormat(platform::FourCC pixelFormat);

    // Decoders that hold the kit's library now.
    static int64_t kitUserCount();

    // The codec object, once set up (its configuration, for inspection).
    const KVRDNxHDCodec *codec() const { return m_codec.get(); }
    bool hasPixelTransferSession() const { return m_pixelTransferSession != nullptr; }
    bool hasTempPixelBuffer() const { return m_tempPixelBuffer != nullptr; }

private:
    void reportFailure(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer);
    static void releaseKit();

    std::unique_ptr<platform::PixelTransferSession> m_pixelTransferSession;
    std::shared_ptr<platform::PixelBufferPool> m_pixelBufferPool;
    std::shared_ptr<platform::PixelBuffer> m_tempPixelBuffer;
    std::shared_ptr<const platform::FormatDescription> m_videoFormatDescription;
    std::shared_ptr<const platform::FormatDescription> m_outVideoFormatDescription;
    KVRDimensions m_outputDimensions;
    platform::FourCC m_pixelFormat{"2vuy"};
    bool m_configured = false; // the codec is configured at the first frame only
    KVRDecoderDelegateProtocol *m_delegate = nullptr;
    std::unique_ptr<KVRDNxHDCodec> m_codec;
};
