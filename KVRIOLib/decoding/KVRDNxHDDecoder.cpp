/*
 * Turns one compressed frame at a time into a picture and hands it to the delegate. The output
 * format and size are fixed before setup, which builds the pool, the optional scaling stage and
 * the codec object, in that order. Decoding then takes a pool buffer, reads the compression ID
 * from the frame, configures the codec if that is still to be done, decodes, scales if needed and
 * reports the result. Decoders share nothing but the kit's user count, which setup raises and the
 * destructor lowers.
 */
#include "KVRIOLib/decoding/KVRDNxHDDecoder.h"

#include "KVRIOLib/decoding/KVRDNxHDCodec.h"
#include "KVRIOLib/decoding/KVRDNxHDCodecKit.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/PixelTransferSession.h"
#include "platform/SampleBuffer.h"

using platform::FourCC;
using platform::MediaTime;

namespace {

// The kit's users in this process, and the lock of the count and of the
// library's initialisation and termination that depend on it.
std::mutex g_kitMutex;
int64_t g_kitUserCount = 0;

constexpr std::size_t kCompressionIDOffset = 0x28;

} // namespace

// The output size starts as the video's own, so no scaling takes place unless setOutputDimensions
// changes it before setup. A null description is accepted here and turned down by setup.
KVRDNxHDDecoder::KVRDNxHDDecoder(std::shared_ptr<const platform::FormatDescription> videoFormatDescription)
    : m_videoFormatDescription(std::move(videoFormatDescription))
{
    if (m_videoFormatDescription)
        m_outputDimensions = {m_videoFormatDescription->dimensions().width(),
                              m_videoFormatDescription->dimensions().height()};
}

KVRDNxHDDecoder::~KVRDNxHDDecoder()
{
    // A codec object exists only while this decoder is counted as a user, since setup gives its
    // use back when it gets no codec. Without one there is nothing to release.
    if (m_codec) {
        // Reset by hand, as members are destroyed after this body: the codec would otherwise
        // outlive the library that releaseKit may terminate.
        m_codec.reset();
        releaseKit();
    }
}

void KVRDNxHDDecoder::releaseKit()
{
    // Held through the termination too, so that a decoder being set up on another thread can't
    // initialise the library between the count reaching zero and the call.
    std::lock_guard locker(g_kitMutex);
    if (--g_kitUserCount == 0)
        KVRDNxHDCodecKit::terminateLibrary();
}

int64_t KVRDNxHDDecoder::kitUserCount()
{
    std::lock_guard locker(g_kitMutex);
    return g_kitUserCount;
}

bool KVRDNxHDDecoder::compressionIDOfFrame(const uint8_t *data, std::size_t size, int32_t *compressionID)
{
    // The ID's four bytes end at 0x28 + 4 = 44, the shortest size accepted. Bytes 00 00 04 DB
    // there give 0x04DB, which is 1243.
    if (!data || size < kCompressionIDOffset + 4)
        return false;
    const uint8_t *id = data + kCompressionIDOffset;
    *compressionID = int32_t((uint32_t(id[0]) << 24) | (uint32_t(id[1]) << 16) | (uint32_t(id[2]) << 8) | id[3]);
    return true;
}

int32_t KVRDNxHDDecoder::layoutValueForCompressionID(int32_t compressionID)
{
    switch (compressionID) {
    case 1241:
    case 1242:
    case 1243:
    case 1244:
    case 1260:
        return 32;
    default:
        return 64;
    }
}

int32_t KVRDNxHDDecoder::secondValueForCompressionID(int32_t compressionID)
{
    return compressionID == 1244 ? 4 : 1;
}

int32_t KVRDNxHDDecoder::componentTypeForPixelFormat(FourCC pixelFormat)
{
    if (pixelFormat == platform::kPixelFormat32ARGB)
        return 4;
    if (pixelFormat == platform::kPixelFormat32BGRA)
        return 8;
    // Setup lets only three formats through, so for a decoder that is set up this is '2vuy'.
    return 2;
}

bool KVRDNxHDDecoder::setup()
{
    if (!m_videoFormatDescription)
        return false;
    // The kit writes these three layouts only: a buffer of any other format
    // would be handed out holding '2vuy' bytes.
    if (m_pixelFormat != platform::kPixelFormat422YpCbCr8 && m_pixelFormat != platform::kPixelFormat32BGRA
        && m_pixelFormat != platform::kPixelFormat32ARGB)
        return false;
    m_pixelBufferPool = KVRDecoder::createOutputPixelBufferPool(m_pixelFormat, m_outputDimensions);
    if (!m_pixelBufferPool)
        return false;

    const QSize videoSize = m_videoFormatDescription->dimensions();
    // A 1920x1080 video asked for at 960x540 gets a 1920x1080 temporary buffer, already in the
    // output pixel format, and pool buffers of 960x540.
    if (videoSize.width() != m_outputDimensions.width || videoSize.height() != m_outputDimensions.height) {
        // The kit decodes at the video's size only: into a buffer of that
        // size, then scaled into the pool's.
        m_pixelTransferSession = std::make_unique<platform::PixelTransferSession>();
        platform::PixelBuffer::Attributes temp;
        temp.pixelFormat = m_pixelFormat;
        temp.width = videoSize.width();
        temp.height = videoSize.height();
        temp.planeAlignment = 16;
        temp.global = false;
        m_tempPixelBuffer = platform::PixelBuffer::create(temp);
        if (!m_tempPixelBuffer) {
            // decodeSampleBuffer picks its target by whether a session exists, so a session must
            // not stay without its buffer.
            m_pixelTransferSession.reset();
            return false;
        }
    }

    {
        // The use is counted before the codec is made, because createCodec answers null while the
        // library is not initialised.
        std::lock_guard locker(g_kitMutex);
        if (g_kitUserCount == 0)
            KVRDNxHDCodecKit::initializeLibrary();
        ++g_kitUserCount;
    }
    m_codec = KVRDNxHDCodecKit::createCodec();
    if (!m_codec) {
        // The destructor skips the release when there is no codec, so the use is given back here.
        releaseKit();
        return false;
    }
    return true;
}

void KVRDNxHDDecoder::reportFailure(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer)
{
    if (m_delegate)
        m_delegate->decodingFailedForPresentationTimestamp(sampleBuffer->presentationTime());
}

// Unless the sample is skipped, a set delegate gets exactly one call for it: the picture or the
// failure.
void KVRDNxHDDecoder::decodeSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer, bool)
{
    // Every frame stands alone: one marked not to display need not be decoded.
    if (!sampleBuffer || sampleBuffer->doNotDisplay())
        return;
    auto pixelBuffer = m_pixelBufferPool ? m_pixelBufferPool->createPixelBuffer() : nullptr;
    if (!pixelBuffer || !m_codec) {
        reportFailure(sampleBuffer);
        return;
    }
    platform::PixelBuffer *target = m_pixelTransferSession ? m_tempPixelBuffer.get() : pixelBuffer.get();

    const platform::BlockBuffer &data = sampleBuffer->dataBuffer();
    int32_t compressionID = 0;
    // Checked before the configuration, so a first frame that is too short leaves the codec for
    // the next one to configure.
    if (!compressionIDOfFrame(data.data(), data.size(), &compressionID)) {
        reportFailure(sampleBuffer);
        return;
    }
    if (!m_configured) {
        // The first frame's configuration holds for the decoder's life,
        // whatever later frames carry.
        m_configured = true;
        const KVRDNxHDUncompressedInfo info = KVRDNxHDCodecKit::describeUncompressed(
            1, componentTypeForPixelFormat(m_pixelFormat), layoutValueForCompressionID(compressionID),
            secondValueForCompressionID(compressionID));
        m_codec->SetCompressionID(compressionID);
        m_codec->SetInputOutputDataTypes(info, KVRDNxHDCodec::kOperationDecode);
        // Set once, so every later target needs the same row length: the temporary buffer is a
        // single one, and the pool makes its buffers from one set of attributes.
        m_codec->SetRowBytesForDecode(int32_t(target->bytesPerRow()));
        m_codec->SetNumThreadsForDecode(KVRDecoder::decodingThreadCount());
    }

    target->lockBaseAddress();
    const int32_t decoded = m_codec->DecodeFrame(data.data(), target->baseAddress(), data.size(),
                                                 std::size_t(target->height()) * target->bytesPerRow());
    target->unlockBaseAddress();
    if (decoded != 0) {
        reportFailure(sampleBuffer);
        return;
    }
    if (m_pixelTransferSession) {
        target->lockBaseAddress(platform::PixelBuffer::LockReadOnly);
        pixelBuffer->lockBaseAddress();
        const auto transferred = m_pixelTransferSession->transferImage(target, pixelBuffer.get());
        pixelBuffer->unlockBaseAddress();
        target->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
        if (transferred != platform::PixelBufferResult::Success) {
            reportFailure(sampleBuffer);
            return;
        }
    }
    // Made from the first picture and reused, and before the buffer is moved into the sample
    // below.
    if (!m_outVideoFormatDescription)
        m_outVideoFormatDescription = platform::FormatDescription::createForImageBuffer(*pixelBuffer);
    platform::SampleBuffer::Timing timing;
    timing.duration = sampleBuffer->duration();
    timing.presentationTime = sampleBuffer->presentationTime();
    // The picture carries no decode time; the source's goes to the delegate as a separate
    // argument.
    timing.decodeTime = MediaTime::invalid();
    const auto picture =
        m_outVideoFormatDescription
            ? platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer), m_outVideoFormatDescription, timing)
            : nullptr;
    if (!picture) {
        reportFailure(sampleBuffer);
        return;
    }
    if (m_delegate)
        m_delegate->didDecompressSampleBuffer(picture, sampleBuffer->decodeTime());
}
