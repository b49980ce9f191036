#pragma once

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"

#include <memory>

class KVRDecoderDelegateProtocol;

namespace platform {
class FormatDescription;
class PixelBufferPool;
class PixelTransferSession;
}

// For samples that already carry a picture (uncompressed video, still
// images): converts each to the consumer's format and size in one pass into
// a pooled buffer, so every consumer gets pictures in the same form.
//
// Thread contract: as KVRDecoderProtocol (one serial queue); no lock.
class KVRPixelFormatDecoder : public KVRDecoderProtocol
{
public:
    explicit KVRPixelFormatDecoder(std::shared_ptr<const platform::FormatDescription> videoFormatDescription);
    ~KVRPixelFormatDecoder() override;
    KVRPixelFormatDecoder(const KVRPixelFormatDecoder &) = delete;
    KVRPixelFormatDecoder &operator=(const KVRPixelFormatDecoder &) = delete;

    int64_t framesNeededForPlayback() const override { return 1; }
    void setDelegate(KVRDecoderDelegateProtocol *delegate) override { m_delegate = delegate; }
    void setOutputDimensions(KVRDimensions dimensions) override { m_outputDimensions = dimensions; }
    void setPixelFormat(platform::FourCC pixelFormat) override { m_pixelFormat = pixelFormat; }
    bool setup() override;
    void decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool shouldOutput) override;
    void flush() override {}
    void finish() override {}

private:
    std::unique_ptr<platform::PixelTransferSession> m_pixelTransferSession;
    std::shared_ptr<platform::PixelBufferPool> m_pixelBufferPool;
    std::shared_ptr<const platform::FormatDescription> m_videoFormatDescription;
    std::shared_ptr<const platform::FormatDescription> m_outVideoFormatDescription;
    KVRDimensions m_outputDimensions;
    platform::FourCC m_pixelFormat{"2vuy"};
    KVRDecoderDelegateProtocol *m_delegate = nullptr;
};
