/*
 * Checks the caption packet that emptyClosedCaptionSampleBuffer builds, first as one packet
 * written out byte for byte, then field by field over a grid of sequence numbers and frame
 * durations. Both tests take the raw bytes out of the sample through bytesOf.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRCCUtilities.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <QByteArray>

using platform::MediaTime;

namespace {

QByteArray bytesOf(const std::shared_ptr<platform::SampleBuffer> &sample)
{
    return sample->dataBuffer().toByteArray();
}

} // namespace

TEST(KVRCCUtilities, EmptyCaptionSampleIsOneCaptionDistributionPacketWithoutData)
{
    const auto sample =
        KVRCCUtilities::emptyClosedCaptionSampleBuffer(0x1234, MediaTime(7000, 25000), MediaTime(1000, 25000));
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->formatDescription()->mediaType(), platform::FormatDescription::kMediaTypeClosedCaption);
    EXPECT_EQ(sample->formatDescription()->mediaSubType(), platform::FourCC("c708"));
    EXPECT_EQ(sample->sampleCount(), 1);
    // The same instant in lower terms: 7000/25000 is 7/25, as 1000/25000 is 1/25 for the duration
    // below.
    EXPECT_EQ(sample->presentationTime(), MediaTime(7, 25));
    EXPECT_EQ(sample->duration(), MediaTime(1, 25));
    EXPECT_FALSE(sample->decodeTime().isValid());
    // Identifier, length 11, 25 frames a second, no data, sequence number,
    // footer with the sequence number again, checksum.
    EXPECT_EQ(bytesOf(sample).toHex(' '), QByteArray("96 69 0b 3f 01 12 34 74 12 34 b6"));
}

TEST(KVRCCUtilities, SequenceNumberRateCodeAndChecksumOfEveryPacket)
{
    struct Rate {
        MediaTime frameDuration;
        int code;
    };
    // Some durations are deliberately not in lowest terms: 40/1000 must give the code of 1/25 and
    // 1000/30000 that of 1/30. Durations outside the table, such as 1/12 or an invalid time, give
    // code 0.
    const Rate rates[] = {
        {MediaTime(1001, 24000), 1}, {MediaTime(1, 24), 2},       {MediaTime(40, 1000), 3},
        {MediaTime(1001, 30000), 4}, {MediaTime(1000, 30000), 5}, {MediaTime(1, 50), 6},
        {MediaTime(1001, 60000), 7}, {MediaTime(1, 60), 8},       {MediaTime(1, 12), 0},
        {MediaTime(1001, 25000), 0}, {MediaTime::invalid(), 0},
    };
    for (const uint16_t sequence : {uint16_t(0), uint16_t(1), uint16_t(0x00FF), uint16_t(0xFF00), uint16_t(0xFFFF)}) {
        for (const Rate &rate : rates) {
            SCOPED_TRACE(QStringLiteral("%1 at %2").arg(sequence).arg(rate.frameDuration.toString()).toStdString());
            const QByteArray bytes =
                bytesOf(KVRCCUtilities::emptyClosedCaptionSampleBuffer(sequence, MediaTime(0, 1), rate.frameDuration));
            ASSERT_EQ(bytes.size(), 11);
            EXPECT_EQ(uint8_t(bytes[2]), 11);
            EXPECT_EQ(uint8_t(bytes[3]), rate.code << 4 | 0x0F);
            // The casts matter where char is signed: without them a byte such as 0xFF would be
            // sign-extended and spoil the joined value.
            EXPECT_EQ(uint8_t(bytes[5]) << 8 | uint8_t(bytes[6]), sequence);
            EXPECT_EQ(uint8_t(bytes[7]), 0x74);
            EXPECT_EQ(uint8_t(bytes[8]) << 8 | uint8_t(bytes[9]), sequence);
            // The checksum byte makes the whole packet add up to a multiple of 256. The packet of
            // the test above adds up to 768, three times 256, so the eight-bit sum wraps to 0.
            uint8_t sum = 0;
            for (const char byte : bytes)
                sum = uint8_t(sum + uint8_t(byte));
            EXPECT_EQ(sum, 0);
        }
    }
}
