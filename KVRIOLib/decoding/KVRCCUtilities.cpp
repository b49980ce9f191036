/*
 * Builds a caption packet byte by byte, its rate nibble looked up from the frame duration, closes
 * it with a checksum over the bytes before it, and wraps it in a one-sample buffer with the
 * caller's times.
 */
#include "KVRIOLib/decoding/KVRCCUtilities.h"

#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <QByteArray>

using platform::MediaTime;

uint8_t KVRCCUtilities::cdpFrameRateCode(const MediaTime &frameDuration)
{
    // A non-numeric duration leaves here with the code for no match, before the comparisons below.
    if (!frameDuration.isNumeric())
        return 0;
    struct Rate {
        MediaTime frameDuration;
        uint8_t code;
    };
    static const Rate rates[] = {
        {MediaTime(1001, 24000), 1}, {MediaTime(1, 24), 2}, {MediaTime(1, 25), 3},
        {MediaTime(1001, 30000), 4}, {MediaTime(1, 30), 5}, {MediaTime(1, 50), 6},
        {MediaTime(1001, 60000), 7}, {MediaTime(1, 60), 8},
    };
    for (const Rate &rate : rates) {
        if (frameDuration == rate.frameDuration)
            return rate.code;
    }
    return 0;
}

std::shared_ptr<platform::SampleBuffer> KVRCCUtilities::emptyClosedCaptionSampleBuffer(uint16_t sequenceNumber,
                                                                                        const MediaTime &presentationTime,
                                                                                        const MediaTime &duration)
{
    // One description for every sample: it is immutable.
    static const std::shared_ptr<const platform::FormatDescription> format =
        platform::FormatDescription::createClosedCaption(platform::FourCC("c708"));

    // Both counter fields reuse these two bytes, so header and footer agree: 0x1234 gives 0x12,
    // then 0x34.
    const auto high = char(uint8_t(sequenceNumber >> 8));
    const auto low = char(uint8_t(sequenceNumber & 0xFF));
    QByteArray packet;
    packet.reserve(qsizetype(kEmptyCDPSize));
    packet.append(char(kCDPIdentifier[0])).append(char(kCDPIdentifier[1]));
    packet.append(char(kEmptyCDPSize));
    // The shift binds before the OR: a duration of 1/25 has code 3, giving 0x3F.
    packet.append(char(uint8_t(cdpFrameRateCode(duration) << 4 | 0x0F)));
    packet.append(char(0x01));
    packet.append(high).append(low);
    packet.append(char(kCDPFooterIdentifier));
    packet.append(high).append(low);
    // Runs after the first ten bytes are in place, wrapping at 256. Sequence 0 at 1/25 sums to
    // 0xBE.
    uint8_t sum = 0;
    for (const char byte : std::as_const(packet))
        sum = uint8_t(sum + uint8_t(byte));
    // 0xBE gives 0x42; a sum of 0 gives 0x100, which the cast turns into 0.
    packet.append(char(uint8_t(0x100 - sum)));

    const platform::SampleBuffer::Timing timing{duration, presentationTime, MediaTime::invalid()};
    return platform::SampleBuffer::createWithBlock(platform::BlockBuffer::fromByteArray(packet), format, 1, timing,
                                                   {kEmptyCDPSize});
}
