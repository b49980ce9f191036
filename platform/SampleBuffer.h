#pragma once

#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/MediaTime.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class PixelBuffer;

// One or more media samples with their timing and format: compressed video
// or caption data and audio packets as a block of bytes, or a decoded
// picture as a PixelBuffer.
//
// Shared as std::shared_ptr<SampleBuffer>: a queue, a decoder and the
// consumer may each hold it. Data, format and timing are fixed at creation
// (copyWithTiming makes a re-timed sibling sharing the data); the output
// presentation time and the attachments may change, under the buffer's own
// lock. Change the output presentation time only before the buffer enters a
// queue sorted by it.
class SampleBuffer
{
public:
    struct Timing
    {
        MediaTime duration;
        MediaTime presentationTime;
        MediaTime decodeTime;
    };

    // Where one packet of variable-size audio lies in the block.
    struct PacketDescription
    {
        int64_t startOffset = 0;
        uint32_t variableFramesInPacket = 0; // 0: the format's frames per packet
        uint32_t dataByteSize = 0;
    };

    // Sample attachment: true when the sample is decoded but not shown.
    static inline const QString kDoNotDisplayKey = QStringLiteral("DoNotDisplay");

    // sampleCount samples in data. sampleSizes holds nothing (sizes not
    // known), one size for every sample, or one per sample; packet
    // descriptions none or one per sample. None when these do not fit the
    // data, with the reason in *error.
    static std::shared_ptr<SampleBuffer> createWithBlock(const BlockBuffer &data,
                                                         std::shared_ptr<const FormatDescription> format,
                                                         int64_t sampleCount, const Timing &timing,
                                                         std::vector<std::size_t> sampleSizes = {},
                                                         std::vector<PacketDescription> packetDescriptions = {},
                                                         QString *error = nullptr);

    // Audio packets: the duration follows from the format (frames per packet,
    // or each description's variable frames) on the sample-rate time scale.
    // Constant-size formats give no descriptions; the packet count is then
    // the data size over the bytes per packet when packetCount is 0.
    static std::shared_ptr<SampleBuffer> createAudio(const BlockBuffer &data,
                                                     std::shared_ptr<const FormatDescription> format,
                                                     int64_t packetCount, const MediaTime &presentationTime,
                                                     std::vector<PacketDescription> packetDescriptions = {},
                                                     QString *error = nullptr);

    // One decoded picture. The format, when given, must describe it (video,
    // its pixel format and size).
    static std::shared_ptr<SampleBuffer> createWithPixelBuffer(std::shared_ptr<PixelBuffer> pixelBuffer,
                                                               std::shared_ptr<const FormatDescription> format,
                                                               const Timing &timing, QString *error = nullptr);

    // A new sample buffer sharing this one's data, format and attachments,
    // with other timing (a duplicate frame at another time).
    std::shared_ptr<SampleBuffer> copyWithTiming(const Timing &timing) const;

    const std::shared_ptr<const FormatDescription> &formatDescription() const { return m_format; }
    const Timing &timing() const { return m_timing; }
    MediaTime duration() const { return m_timing.duration; }
    MediaTime presentationTime() const { return m_timing.presentationTime; }
    MediaTime decodeTime() const { return m_timing.decodeTime; }

    // The time on the output's time line; the presentation time until set.
    MediaTime outputPresentationTime() const;
    void setOutputPresentationTime(const MediaTime &time);

    // The block of bytes; null for a picture.
    const BlockBuffer &dataBuffer() const { return m_data; }
    // The picture; none for a block.
    const std::shared_ptr<PixelBuffer> &imageBuffer() const { return m_image; }

    int64_t sampleCount() const { return m_sampleCount; }
    // Size of sample i; 0 when sizes are not known.
    std::size_t sampleSize(int64_t index) const;
    std::size_t totalSampleSize() const;
    const std::vector<PacketDescription> &packetDescriptions() const { return m_packetDescriptions; }

    // Attachments of the samples (the first sample's for a buffer of many).
    void setAttachment(const QString &key, const QVariant &value);
    QVariant attachment(const QString &key) const;
    QVariantMap attachments() const;
    bool doNotDisplay() const { return attachment(kDoNotDisplayKey).toBool(); }
    void setDoNotDisplay(bool doNotDisplay) { setAttachment(kDoNotDisplayKey, doNotDisplay); }

private:
    SampleBuffer() = default;

    std::shared_ptr<const FormatDescription> m_format;
    Timing m_timing;
    BlockBuffer m_data;
    std::shared_ptr<PixelBuffer> m_image;
    int64_t m_sampleCount = 0;
    std::vector<std::size_t> m_sampleSizes;
    std::vector<PacketDescription> m_packetDescriptions;

    mutable std::mutex m_mutex; // guards the two below
    MediaTime m_outputPresentationTime;
    bool m_hasOutputPresentationTime = false;
    QVariantMap m_attachments;
};

} // namespace platform
