/*
 * Supplies one blank picture through the asset reader interface, so that a consumer can treat it
 * like any opened file. Loading only fills in the base reader's type, description and validity,
 * and the setters store the timing that the getters and the frame's own timing are later computed
 * from. The frame is built on the first pull, so a frame duration or start position must be set
 * before it to have an effect. The base's finished flag then ends the reading, whether or not the
 * frame could be made.
 */
#include "KVRIOLib/decoding/KVRLiveAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/PixelBuffer.h"

#include <cmath>
#include <cstring>

namespace {

// The codec of a picture that is already decoded: the pixel-format decoder takes it.
constexpr platform::FourCC kImageCodecType("img ");

// Code logged when a made picture cannot become a sample buffer.
constexpr int kSampleBufferCreationFailed = -12710;

} // namespace

// The constructor is protected, which std::make_shared could not reach, hence the plain new.
std::shared_ptr<KVRLiveAssetReader> KVRLiveAssetReader::create(const QUrl &fileURL)
{
    return std::shared_ptr<KVRLiveAssetReader>(new KVRLiveAssetReader(fileURL));
}

// The base gets an empty URL whatever the caller passed, so no file is ever tied to this reader.
KVRLiveAssetReader::KVRLiveAssetReader(const QUrl &)
    : KVRAssetReader(QUrl())
{
}

void KVRLiveAssetReader::loadInfoWithMetadata(bool, CompletionHandler completionHandler)
{
    // All three fields are set before the handler runs, so a handler that queries the reader
    // already finds it valid and described.
    m_assetType = KVRAssetTypeImage;
    m_videoFormatDescription = platform::FormatDescription::createVideo(kImageCodecType, kFrameWidth, kFrameHeight);
    m_isValid = true;
    if (completionHandler)
        completionHandler();
}

bool KVRLiveAssetReader::setFrameDuration(const platform::MediaTime &frameDuration)
{
    m_frameDuration = frameDuration;
    return true;
}

bool KVRLiveAssetReader::setDuration(const platform::MediaTime &duration)
{
    m_duration = duration;
    return true;
}

bool KVRLiveAssetReader::setDesiredDimensions(int32_t width, int32_t height)
{
    m_desiredDimensions = QSize(width, height);
    return true;
}

bool KVRLiveAssetReader::isIFrameOnlyCodec() const
{
    return true;
}

platform::MediaTime KVRLiveAssetReader::duration() const
{
    return m_duration;
}

QSizeF KVRLiveAssetReader::displaySize() const
{
    const auto description = videoFormatDescription();
    // Without a description, the frame constants give the same size that loading would have
    // described.
    return description ? QSizeF(description->dimensions()) : QSizeF(kFrameWidth, kFrameHeight);
}

double KVRLiveAssetReader::framerate() const
{
    // Frames a second: the time scale over the frame's value; none for a
    // frame duration of no length.
    if (m_frameDuration.value() == 0)
        return 0;
    return double(m_frameDuration.timescale()) / double(m_frameDuration.value());
}

platform::MediaTime KVRLiveAssetReader::frameRateAsCMTime() const
{
    // The duration's value and scale swap places: 1/25 s becomes 25/1, that is 25 frames a second.
    // The value is narrowed to 32 bits because it becomes the time scale.
    return platform::MediaTime(m_frameDuration.timescale(), int32_t(m_frameDuration.value()));
}

int32_t KVRLiveAssetReader::fieldOrder() const
{
    return KVRFieldOrderProgressive;
}

std::shared_ptr<platform::SampleBuffer> KVRLiveAssetReader::nextSampleBufferForTrackIndex(int32_t *)
{
    if (m_finishedReading)
        return nullptr;

    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat32ARGB;
    attributes.width = kFrameWidth;
    attributes.height = kFrameHeight;
    attributes.global = true;
    const std::shared_ptr<platform::PixelBuffer> pixelBuffer = platform::PixelBuffer::create(attributes);
    if (!pixelBuffer) {
        // A failed allocation ends the reading too, so a caller that pulls until the reader has
        // finished does not retry for ever.
        m_finishedReading = true;
        return nullptr;
    }
    // Black with an alpha of 0: every pixel the 32-bit pattern 0.
    pixelBuffer->lockBaseAddress();
    std::memset(pixelBuffer->baseAddress(), 0, pixelBuffer->dataSize());
    pixelBuffer->unlockBaseAddress();

    std::shared_ptr<platform::SampleBuffer> sampleBuffer;
    // The sample's format is derived from the pixel buffer itself, not from the 'img ' description
    // made when loading. If it cannot be made, the answer stays null.
    if (const auto format = platform::FormatDescription::createForImageBuffer(*pixelBuffer)) {
        // The frame's time, on the frame duration's scale, from the start position.
        const int32_t timescale = m_frameDuration.timescale();
        const int64_t frameValue = m_frameDuration.value();
        const double ticks = std::trunc(double(timescale) * m_startPosition);
        // Converting a double outside the 64-bit range to an integer is undefined, so the limit
        // stays below the largest int64_t, about 9.22e18. A NaN fails the comparison as well and
        // gives 0. A start of 0.5 s on a scale of 25 is 12.5 ticks, cut to 12.
        const int64_t v = std::fabs(ticks) < 9.0e18 ? int64_t(ticks) : 0; // a start beyond any clip is no start
        const int64_t pts = v + (frameValue != 0 ? v % frameValue : 0);
        platform::SampleBuffer::Timing timing;
        timing.duration = m_frameDuration;
        timing.presentationTime = platform::MediaTime(pts, timescale);
        timing.decodeTime = timing.presentationTime;
        QString error;
        sampleBuffer = platform::SampleBuffer::createWithPixelBuffer(pixelBuffer, format, timing, &error);
        if (!sampleBuffer)
            KVRLogController::logMessage(
                QStringLiteral("Unable to create sample buffer for live event (%1)").arg(kSampleBufferCreationFailed), 1,
                true);
    }
    m_finishedReading = true;
    return sampleBuffer;
}
