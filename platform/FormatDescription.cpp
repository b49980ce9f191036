/*
 * Builds and compares descriptions of media streams. Each factory answers unusable input with a
 * null pointer, which callers have to test for, fills only the fields its media type uses and
 * returns a pointer to const. Untouched fields keep their defaults, so operator== can compare them
 * all without asking which media type it has.
 */
#include "platform/FormatDescription.h"

#include "platform/PixelBuffer.h"

#include <cmath>

namespace platform {

std::shared_ptr<const FormatDescription> FormatDescription::createVideo(FourCC codecType, int width, int height,
                                                                        const QVariantMap &extensions)
{
    // A zero width or height is accepted; only negative sizes and a zero codec code are refused.
    if (width < 0 || height < 0 || codecType.value() == 0)
        return nullptr;
    // The constructor is private, so std::make_shared could not reach it. The object stays mutable
    // only inside the factory; the return converts it to const.
    std::shared_ptr<FormatDescription> d(new FormatDescription);
    d->m_mediaType = kMediaTypeVideo;
    d->m_mediaSubType = codecType;
    d->m_dimensions = QSize(width, height);
    d->m_extensions = extensions;
    return d;
}

std::shared_ptr<const FormatDescription> FormatDescription::createForImageBuffer(const PixelBuffer &pixelBuffer)
{
    // No extensions are passed, so the result differs from a description of the same format and
    // size that carries some. A zero pixel format gives null, as in createVideo().
    return createVideo(pixelBuffer.pixelFormat(), pixelBuffer.width(), pixelBuffer.height());
}

std::shared_ptr<const FormatDescription> FormatDescription::createAudio(const AudioStreamBasicDescription &description,
                                                                        const QByteArray &magicCookie,
                                                                        const QVariantMap &extensions)
{
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false, whereas a test
    // for sampleRate <= 0 would let it through. Infinity passes the first test and needs its own.
    if (!(description.sampleRate > 0) || std::isinf(description.sampleRate) || description.channelsPerFrame == 0
        || description.formatID == 0)
        return nullptr;
    std::shared_ptr<FormatDescription> d(new FormatDescription);
    d->m_mediaType = kMediaTypeAudio;
    d->m_mediaSubType = FourCC(description.formatID);
    d->m_audio = description;
    d->m_magicCookie = magicCookie;
    d->m_extensions = extensions;
    return d;
}

std::shared_ptr<const FormatDescription> FormatDescription::createClosedCaption(FourCC format,
                                                                                const QVariantMap &extensions)
{
    // Any code but zero is accepted; the caption formats are not checked against a list.
    if (format.value() == 0)
        return nullptr;
    std::shared_ptr<FormatDescription> d(new FormatDescription);
    d->m_mediaType = kMediaTypeClosedCaption;
    d->m_mediaSubType = format;
    d->m_extensions = extensions;
    return d;
}

std::shared_ptr<const FormatDescription> FormatDescription::createTimeCode(FourCC timeCodeFormat,
                                                                           const MediaTime &frameDuration,
                                                                           uint32_t frameQuanta, uint32_t flags,
                                                                           const QVariantMap &extensions)
{
    // Only the format code is checked; duration, quanta and flags are stored as given.
    if (timeCodeFormat.value() == 0)
        return nullptr;
    std::shared_ptr<FormatDescription> d(new FormatDescription);
    d->m_mediaType = kMediaTypeTimeCode;
    d->m_mediaSubType = timeCodeFormat;
    d->m_frameDuration = frameDuration;
    d->m_frameQuanta = frameQuanta;
    d->m_timeCodeFlags = flags;
    d->m_extensions = extensions;
    return d;
}

bool operator==(const FormatDescription &a, const FormatDescription &b)
{
    if (a.m_mediaType != b.m_mediaType || a.m_mediaSubType != b.m_mediaSubType || a.m_dimensions != b.m_dimensions
        || a.m_extensions != b.m_extensions || a.m_magicCookie != b.m_magicCookie
        || a.m_frameQuanta != b.m_frameQuanta || a.m_timeCodeFlags != b.m_timeCodeFlags
        || a.m_frameDuration != b.m_frameDuration)
        return false;
    // Once both sides are known to agree on having an audio description, testing one of them is
    // enough before both are dereferenced.
    if (a.m_audio.has_value() != b.m_audio.has_value())
        return false;
    return !a.m_audio || *a.m_audio == *b.m_audio;
}

} // namespace platform
