/*
 * Converts the picture inside each sample to one output size and pixel format and hands it to the
 * delegate. The setters only record values; setup builds the buffer pool from them, so it has to
 * run after them and before the first sample. decodeSampleBuffer takes a buffer from the pool,
 * converts into it and wraps it with the input's timing. Failures there are reported by
 * presentation time, if a delegate is set.
 */
#include "KVRIOLib/decoding/KVRPixelFormatDecoder.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/PixelTransferSession.h"
#include "platform/SampleBuffer.h"

using platform::MediaTime;
using platform::PixelBufferResult;

KVRPixelFormatDecoder::KVRPixelFormatDecoder(std::shared_ptr<const platform::FormatDescription> videoFormatDescription)
    : m_pixelTransferSession(std::make_unique<platform::PixelTransferSession>()),
      m_videoFormatDescription(std::move(videoFormatDescription))
{
    if (m_videoFormatDescription)
        m_outputDimensions = {m_videoFormatDescription->dimensions().width(),
                              m_videoFormatDescription->dimensions().height()};
}

// Defined here because the header only forward-declares PixelTransferSession, and unique_ptr needs
// the complete type to delete it.
KVRPixelFormatDecoder::~KVRPixelFormatDecoder() = default;

bool KVRPixelFormatDecoder::setup()
{
    if (!m_pixelTransferSession)
        return false;
    m_pixelBufferPool = KVRDecoder::createOutputPixelBufferPool(m_pixelFormat, m_outputDimensions);
    return m_pixelBufferPool != nullptr;
}

void KVRPixelFormatDecoder::decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool)
{
    // A picture only decoded for what follows is never shown.
    if (!sampleBuffer || sampleBuffer->doNotDisplay())
        return;
    const auto fail = [&] {
        if (m_delegate)
            m_delegate->decodingFailedForPresentationTimestamp(sampleBuffer->presentationTime());
    };
    // Without a successful setup there is no pool, and each sample meant for display is reported
    // as failed.
    if (!m_pixelBufferPool) {
        fail();
        return;
    }
    PixelBufferResult status = PixelBufferResult::Success;
    auto pixelBuffer = m_pixelBufferPool->createPixelBuffer(&status);
    if (!pixelBuffer) {
        KVRLogController::logMessageWithLevel(2, false, "Could not create pixel buffer for PixelFormatDecoder (%i)",
                                              int(status));
        fail();
        return;
    }
    const auto &source = sampleBuffer->imageBuffer();
    if (source)
        source->lockBaseAddress(platform::PixelBuffer::LockReadOnly);
    pixelBuffer->lockBaseAddress();
    status = m_pixelTransferSession->transferImage(source.get(), pixelBuffer.get());
    pixelBuffer->unlockBaseAddress();
    if (source)
        source->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    // Examined only after both unlocks, so a failed conversion leaves neither buffer locked.
    if (status != PixelBufferResult::Success) {
        KVRLogController::logMessageWithLevel(2, false, "Could not resize and/or convert pixel buffer (%i)", int(status));
        fail();
        return;
    }
    // Made from the first converted buffer and reused for the later ones. It has to come before
    // the buffer is moved into the new sample below.
    if (!m_outVideoFormatDescription) {
        m_outVideoFormatDescription = platform::FormatDescription::createForImageBuffer(*pixelBuffer);
        if (!m_outVideoFormatDescription) {
            fail();
            return;
        }
    }
    auto timing = sampleBuffer->timing();
    // The converted picture no longer needs decoding, so its sample carries no decode time; the
    // delegate gets the input's decode time as a separate argument.
    timing.decodeTime = MediaTime::invalid();
    const auto decoded =
        platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer), m_outVideoFormatDescription, timing);
    if (!decoded) {
        fail();
        return;
    }
    if (m_delegate)
        m_delegate->didDecompressSampleBuffer(decoded, sampleBuffer->decodeTime());
}
