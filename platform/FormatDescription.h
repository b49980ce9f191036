#pragma once

#include "platform/AudioStreamBasicDescription.h"
#include "platform/FourCC.h"
#include "platform/MediaTime.h"

#include <QByteArray>
#include <QSize>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace platform {

class PixelBuffer;

// What the samples of one stream are: the media type, a four-character
// subtype (codec, audio format, caption format or pixel format) and what
// that kind of media needs besides: picture dimensions and extensions for
// video, the stream description and magic cookie for audio, frame duration
// and quanta for time codes.
//
// Immutable once made, so shared between threads without a lock
// (std::shared_ptr<const FormatDescription>).
class FormatDescription
{
public:
    // Media types.
    static constexpr FourCC kMediaTypeVideo{"vide"};
    static constexpr FourCC kMediaTypeAudio{"soun"};
    static constexpr FourCC kMediaTypeClosedCaption{"clcp"};
    static constexpr FourCC kMediaTypeTimeCode{"tmcd"};

    // Extension keys and values of video descriptions.
    static inline const QString kExtensionFieldCount = QStringLiteral("FieldCount");   // int: 1 or 2
    static inline const QString kExtensionFieldDetail = QStringLiteral("FieldDetail"); // one of the values below
    static inline const QString kFieldDetailTemporalTopFirst = QStringLiteral("TemporalTopFirst");
    static inline const QString kFieldDetailTemporalBottomFirst = QStringLiteral("TemporalBottomFirst");
    static inline const QString kFieldDetailSpatialFirstLineEarly = QStringLiteral("SpatialFirstLineEarly");
    static inline const QString kFieldDetailSpatialFirstLineLate = QStringLiteral("SpatialFirstLineLate");
    // {"HorizontalSpacing": int, "VerticalSpacing": int}
    static inline const QString kExtensionPixelAspectRatio = QStringLiteral("PixelAspectRatio");
    static inline const QString kPixelAspectRatioHorizontalSpacing = QStringLiteral("HorizontalSpacing");
    static inline const QString kPixelAspectRatioVerticalSpacing = QStringLiteral("VerticalSpacing");
    // uint32: the profile's four-character code
    static inline const QString kExtensionConformsToMPEG2VideoProfile =
        QStringLiteral("ConformsToMPEG2VideoProfile");
    // {atom name: QByteArray}, e.g. "avcC", "esds"
    static inline const QString kExtensionSampleDescriptionExtensionAtoms =
        QStringLiteral("SampleDescriptionExtensionAtoms");

    // Time-code flags.
    static constexpr uint32_t kTimeCodeFlagDropFrame = 1u << 0;
    static constexpr uint32_t kTimeCodeFlag24HourMax = 1u << 1;
    static constexpr uint32_t kTimeCodeFlagNegTimesOK = 1u << 2;

    // A video description: codec (or pixel format) and coded size. None for
    // a negative size.
    static std::shared_ptr<const FormatDescription> createVideo(FourCC codecType, int width, int height,
                                                                const QVariantMap &extensions = {});
    // The description of a picture: its pixel format and size.
    static std::shared_ptr<const FormatDescription> createForImageBuffer(const PixelBuffer &pixelBuffer);
    // An audio description; the subtype is the stream's format ID. None when
    // the stream description is not usable (no sample rate, no channels, no
    // format).
    static std::shared_ptr<const FormatDescription> createAudio(const AudioStreamBasicDescription &description,
                                                                const QByteArray &magicCookie = {},
                                                                const QVariantMap &extensions = {});
    // A closed-caption description, 'c608' or 'c708'.
    static std::shared_ptr<const FormatDescription> createClosedCaption(FourCC format,
                                                                        const QVariantMap &extensions = {});
    // A time-code description ('tmcd' for 32-bit time codes); the frame
    // duration may be invalid when the file does not tell it.
    static std::shared_ptr<const FormatDescription> createTimeCode(FourCC timeCodeFormat, const MediaTime &frameDuration,
                                                                   uint32_t frameQuanta, uint32_t flags,
                                                                   const QVariantMap &extensions = {});

    FourCC mediaType() const { return m_mediaType; }
    FourCC mediaSubType() const { return m_mediaSubType; }
    // Video: the coded width and height; empty for other media.
    QSize dimensions() const { return m_dimensions; }
    const QVariantMap &extensions() const { return m_extensions; }
    QVariant extension(const QString &key) const { return m_extensions.value(key); }

    // Audio only; nullptr for other media.
    const AudioStreamBasicDescription *audioStreamBasicDescription() const
    {
        return m_audio ? &*m_audio : nullptr;
    }
    QByteArray magicCookie() const { return m_magicCookie; }

    // Time code only.
    MediaTime timeCodeFrameDuration() const { return m_frameDuration; }
    uint32_t timeCodeFrameQuanta() const { return m_frameQuanta; }
    uint32_t timeCodeFlags() const { return m_timeCodeFlags; }

    // Same media type, subtype, dimensions, extensions, stream description
    // (compared as audio formats compare), cookie and time-code fields.
    friend bool operator==(const FormatDescription &a, const FormatDescription &b);

private:
    FormatDescription() = default;

    FourCC m_mediaType;
    FourCC m_mediaSubType;
    QSize m_dimensions;
    QVariantMap m_extensions;
    std::optional<AudioStreamBasicDescription> m_audio;
    QByteArray m_magicCookie;
    MediaTime m_frameDuration;
    uint32_t m_frameQuanta = 0;
    uint32_t m_timeCodeFlags = 0;
};

} // namespace platform
