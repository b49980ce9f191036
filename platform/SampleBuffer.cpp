/*
 * Builds sample buffers that hold either a block of bytes or one picture, together with a format
 * and timing. The factories check their input before allocating anything and return null with a
 * message when it is inconsistent. createAudio() works out duration and sample sizes from the
 * audio format, then leaves the bounds checks to createWithBlock(). The mutex guards the
 * attachments and the output presentation time, which can change after creation; the other fields
 * are filled in before a buffer is handed out and are read without it.
 */
#include "platform/SampleBuffer.h"

#include "platform/PixelBuffer.h"

#include <cmath>
#include <numeric>

namespace platform {

namespace {

// Returns nullptr_t so that a factory can report and return an empty pointer in one statement.
std::nullptr_t fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return nullptr;
}

} // namespace

std::shared_ptr<SampleBuffer> SampleBuffer::createWithBlock(const BlockBuffer &data,
                                                            std::shared_ptr<const FormatDescription> format,
                                                            int64_t sampleCount, const Timing &timing,
                                                            std::vector<std::size_t> sampleSizes,
                                                            std::vector<PacketDescription> packetDescriptions,
                                                            QString *error)
{
    if (data.isNull())
        return fail(error, QStringLiteral("sample buffer without data"));
    if (sampleCount < 0)
        return fail(error, QStringLiteral("negative sample count %1").arg(sampleCount));
    // Sizes may be absent, one size shared by all samples, or one per sample: 4 samples accept 0,
    // 1 or 4 entries.
    if (!sampleSizes.empty() && sampleSizes.size() != 1 && int64_t(sampleSizes.size()) != sampleCount)
        return fail(error, QStringLiteral("%1 sample sizes for %2 samples").arg(sampleSizes.size()).arg(sampleCount));
    if (!packetDescriptions.empty() && int64_t(packetDescriptions.size()) != sampleCount)
        return fail(error, QStringLiteral("%1 packet descriptions for %2 samples")
                               .arg(packetDescriptions.size())
                               .arg(sampleCount));

    // Summed in 128 bits so that a huge count cannot wrap past the check: 2^40 samples of 2^40
    // bytes would come to 0 in 64 bits.
    unsigned __int128 total = 0;
    if (sampleSizes.size() == 1)
        total = static_cast<unsigned __int128>(sampleSizes[0]) * uint64_t(sampleCount);
    else
        for (std::size_t size : sampleSizes)
            total += size;
    // The block may be larger than its samples. Without sizes the total is 0 and this check
    // passes.
    if (total > data.size())
        return fail(error, QStringLiteral("samples of %1 bytes in a block of %2").arg(uint64_t(total)).arg(data.size()));
    for (const PacketDescription &p : packetDescriptions) {
        // The sign is tested first because the cast would turn a negative offset into a huge one.
        // In a block of 100 bytes, a packet at 90 may have 10 bytes but not 11.
        if (p.startOffset < 0 || uint64_t(p.startOffset) + p.dataByteSize > data.size())
            return fail(error, QStringLiteral("audio packet outside its block"));
    }

    std::shared_ptr<SampleBuffer> buffer(new SampleBuffer);
    buffer->m_format = std::move(format);
    buffer->m_timing = timing;
    buffer->m_data = data;
    buffer->m_sampleCount = sampleCount;
    buffer->m_sampleSizes = std::move(sampleSizes);
    buffer->m_packetDescriptions = std::move(packetDescriptions);
    return buffer;
}

std::shared_ptr<SampleBuffer> SampleBuffer::createAudio(const BlockBuffer &data,
                                                        std::shared_ptr<const FormatDescription> format,
                                                        int64_t packetCount, const MediaTime &presentationTime,
                                                        std::vector<PacketDescription> packetDescriptions,
                                                        QString *error)
{
    const AudioStreamBasicDescription *asbd = format ? format->audioStreamBasicDescription() : nullptr;
    if (!asbd)
        return fail(error, QStringLiteral("audio sample buffer without an audio format"));
    if (data.isNull())
        return fail(error, QStringLiteral("sample buffer without data"));
    // A count of 0 without descriptions means as many whole packets as fit: 1026 bytes at 4 per
    // packet give 256, and the last 2 bytes belong to no sample. With descriptions the caller must
    // pass their exact number, which createWithBlock() checks.
    if (packetCount == 0 && packetDescriptions.empty() && asbd->bytesPerPacket > 0)
        packetCount = int64_t(data.size() / asbd->bytesPerPacket);

    // Duration in sample frames, on the sample-rate time scale.
    int64_t frames = 0;
    if (!packetDescriptions.empty()) {
        // A packet with 0 variable frames has the format's usual number: at 1024 per packet,
        // packets of 0, 0 and 960 add up to 3008 frames.
        for (const PacketDescription &p : packetDescriptions)
            frames += p.variableFramesInPacket ? p.variableFramesInPacket : asbd->framesPerPacket;
    } else {
        frames = packetCount * int64_t(asbd->framesPerPacket);
    }
    const double rate = std::round(asbd->sampleRate);
    // The range is tested before the cast, as converting a double that does not fit is undefined;
    // NaN fails the test too and gives 0. At 48000, 1024 frames last 1024/48000 s, about 21.3 ms.
    const int32_t timescale = rate >= 1 && rate <= INT32_MAX ? int32_t(rate) : 0;
    Timing timing{MediaTime(frames, timescale), presentationTime, MediaTime::invalid()};

    std::vector<std::size_t> sizes;
    // Packets of constant size need one shared entry, others one each. With neither a constant
    // size nor descriptions the list stays empty, and totalSampleSize() then reports the whole
    // block.
    if (packetDescriptions.empty() && asbd->bytesPerPacket > 0)
        sizes.push_back(asbd->bytesPerPacket);
    else
        for (const PacketDescription &p : packetDescriptions)
            sizes.push_back(p.dataByteSize);
    return createWithBlock(data, std::move(format), packetCount, timing, std::move(sizes),
                           std::move(packetDescriptions), error);
}

std::shared_ptr<SampleBuffer> SampleBuffer::createWithPixelBuffer(std::shared_ptr<PixelBuffer> pixelBuffer,
                                                                  std::shared_ptr<const FormatDescription> format,
                                                                  const Timing &timing, QString *error)
{
    if (!pixelBuffer)
        return fail(error, QStringLiteral("sample buffer without a picture"));
    // A format is optional, but one that is given must agree with the picture in media type, pixel
    // format and both dimensions.
    if (format
        && (format->mediaType() != FormatDescription::kMediaTypeVideo
            || format->mediaSubType() != pixelBuffer->pixelFormat()
            || format->dimensions() != QSize(pixelBuffer->width(), pixelBuffer->height())))
        return fail(error, QStringLiteral("format description does not describe the picture (%1 %2x%3)")
                               .arg(pixelBuffer->pixelFormat().toString())
                               .arg(pixelBuffer->width())
                               .arg(pixelBuffer->height()));
    std::shared_ptr<SampleBuffer> buffer(new SampleBuffer);
    buffer->m_format = std::move(format);
    buffer->m_timing = timing;
    buffer->m_image = std::move(pixelBuffer);
    buffer->m_sampleCount = 1;
    return buffer;
}

// The picture is shared with the copy, not duplicated. Attachments are taken as a snapshot under
// this buffer's lock. An output time set here is not carried over, so the copy reports the new
// timing's presentation time until it gets its own.
std::shared_ptr<SampleBuffer> SampleBuffer::copyWithTiming(const Timing &timing) const
{
    std::shared_ptr<SampleBuffer> copy(new SampleBuffer);
    copy->m_format = m_format;
    copy->m_timing = timing;
    copy->m_data = m_data;
    copy->m_image = m_image;
    copy->m_sampleCount = m_sampleCount;
    copy->m_sampleSizes = m_sampleSizes;
    copy->m_packetDescriptions = m_packetDescriptions;
    copy->m_attachments = attachments();
    return copy;
}

MediaTime SampleBuffer::outputPresentationTime() const
{
    std::lock_guard lock(m_mutex);
    // A separate flag tells whether a time was set, so even an invalid time set on purpose is
    // returned.
    return m_hasOutputPresentationTime ? m_outputPresentationTime : m_timing.presentationTime;
}

void SampleBuffer::setOutputPresentationTime(const MediaTime &time)
{
    // Time and flag change under one lock, so a reader cannot see the flag with the old time.
    std::lock_guard lock(m_mutex);
    m_outputPresentationTime = time;
    m_hasOutputPresentationTime = true;
}

// Gives 0 for an index out of range and also when no sizes are known. With the single size 4,
// index 7 of 10 samples gives 4.
std::size_t SampleBuffer::sampleSize(int64_t index) const
{
    if (index < 0 || index >= m_sampleCount || m_sampleSizes.empty())
        return 0;
    return m_sampleSizes.size() == 1 ? m_sampleSizes[0] : m_sampleSizes[std::size_t(index)];
}

std::size_t SampleBuffer::totalSampleSize() const
{
    // Comes first because a picture buffer has no sizes and would otherwise be answered from its
    // empty block.
    if (m_image)
        return 0;
    // Cannot overflow: createWithBlock() accepted this product only when it fitted in the block.
    if (m_sampleSizes.size() == 1)
        return m_sampleSizes[0] * std::size_t(m_sampleCount);
    if (m_sampleSizes.empty())
        return m_data.size();
    // The start value sets the type of the sum; a plain 0 would add up in int.
    return std::accumulate(m_sampleSizes.begin(), m_sampleSizes.end(), std::size_t(0));
}

// Replaces the value already stored under the same key.
void SampleBuffer::setAttachment(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_mutex);
    m_attachments.insert(key, value);
}

QVariant SampleBuffer::attachment(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // An unknown key gives an invalid QVariant.
    return m_attachments.value(key);
}

// Returns a copy, so the caller can walk through it without the lock while others set attachments.
QVariantMap SampleBuffer::attachments() const
{
    std::lock_guard lock(m_mutex);
    return m_attachments;
}

} // namespace platform
