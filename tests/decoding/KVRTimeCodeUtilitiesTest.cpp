/*
 * Checks how frame numbers of a time code track become SMPTE records and how those records become
 * text. Most cases run both steps in a row, from a frame number and a format description to a
 * string; others look at the record between them or fill one in by hand. The description's frame
 * quanta and flags decide the counting: drop-frame labels, wrapping at 24 hours and the marking of
 * negative times.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRTimeCodeUtilities.h"

using platform::FormatDescription;

namespace {

std::shared_ptr<const FormatDescription> timeCode(uint32_t quanta, uint32_t flags)
{
    return FormatDescription::createTimeCode(FormatDescription::kMediaTypeTimeCode, platform::MediaTime(1, int32_t(quanta)),
                                             quanta, flags);
}

// The description stays in a local because the conversion is given only a bare pointer to it.
QString text(int32_t frame, uint32_t quanta, uint32_t flags)
{
    const auto description = timeCode(quanta, flags);
    return KVRTimeCodeUtilities::timeCodeStringFromSMPTETime(
        KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(frame, description.get()));
}

constexpr uint32_t kDrop = FormatDescription::kTimeCodeFlagDropFrame;
constexpr uint32_t k24Hour = FormatDescription::kTimeCodeFlag24HourMax;
constexpr uint32_t kNegative = FormatDescription::kTimeCodeFlagNegTimesOK;

} // namespace

// Drop-frame counting skips labels 00 and 01 at each minute except every tenth. Frame 1800 is thus
// labelled 00:01:00;02, and ten minutes take 10 x 1800 - 9 x 2 = 17982 frames. The case one second
// past 24 hours wraps to 00:00:01:00 only with the 24-hour flag.
TEST(KVRTimeCodeUtilities, FrameNumbersAsTimeCodes)
{
    const struct {
        int32_t frame;
        uint32_t quanta;
        uint32_t flags;
        const char *expected;
    } cases[] = {
        {1800, 30, kDrop, "00:01:00;02"},
        {1800, 30, 0, "00:01:00:00"},
        {17982, 30, kDrop, "00:10:00;00"},
        {107892, 30, kDrop, "01:00:00;00"},
        {1799, 30, kDrop, "00:00:59;29"},
        {3598, 30, kDrop, "00:02:00;02"},
        {90000, 25, 0, "01:00:00:00"},
        {0, 25, 0, "00:00:00:00"},
        {24 * 3600 * 25 + 25, 25, k24Hour, "00:00:01:00"},
        {24 * 3600 * 25 + 25, 25, 0, "24:00:01:00"},
        {-25, 25, k24Hour, "23:00:01:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(c.frame, c.quanta, c.flags), QString::fromLatin1(c.expected)) << c.frame;
}

TEST(KVRTimeCodeUtilities, RecordFieldsTypesAndNegativeTimes)
{
    const auto drop = timeCode(30, kDrop);
    SMPTETime time = KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(1800, drop.get());
    EXPECT_EQ(time.type, SMPTETime::kType30Drop);
    EXPECT_EQ(time.flags, SMPTETime::kFlagValid);
    EXPECT_EQ(time.subframes, 0);
    EXPECT_EQ(time.subframeDivisor, 0);
    EXPECT_EQ(time.counter, 0u);

    // Negative: marked in the minutes, unless 24-hour wrapping takes it.
    const auto plain = timeCode(25, 0);
    // 61 seconds before zero: the record holds the magnitude, one minute and one second, and the
    // sign is a bit set beside the minute count.
    time = KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(-25 * 61, plain.get());
    EXPECT_EQ(time.type, SMPTETime::kType24);
    EXPECT_EQ(time.minutes, 1 | SMPTETime::kNegativeMinutesBit);
    EXPECT_EQ(time.seconds, 1);
    const auto negativeAllowed = timeCode(25, k24Hour | kNegative);
    // With negative times allowed, the 24-hour flag does not wrap this one: the hours stay 0 and
    // the minutes hold the sign bit alone.
    time = KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(-25, negativeAllowed.get());
    EXPECT_EQ(time.hours, 0);
    EXPECT_EQ(time.minutes, SMPTETime::kNegativeMinutesBit);
    EXPECT_EQ(time.seconds, 1);

    // The lowest frame number has a magnitude beyond 32 bits of sign.
    time = KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(INT32_MIN, plain.get());
    EXPECT_EQ(time.flags, SMPTETime::kFlagValid);

    // Other media and a track of no frames a second give nothing.
    const auto video = FormatDescription::createVideo(platform::FourCC("avc1"), 16, 16);
    EXPECT_EQ(KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(100, video.get()), SMPTETime());
    EXPECT_EQ(KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(100, nullptr), SMPTETime());
    // The quanta are what frames are divided by to get seconds; with 0 the answer is an empty
    // record.
    const auto noQuanta = timeCode(0, kDrop);
    EXPECT_EQ(KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(100, noQuanta.get()), SMPTETime());
}

TEST(KVRTimeCodeUtilities, SeparatorTellsDropFrame)
{
    // Only the type changes between the three checks, so the separator before the frames depends
    // on it and not on the time itself.
    SMPTETime time;
    time.hours = 10;
    time.minutes = 9;
    time.seconds = 8;
    time.frames = 7;
    EXPECT_EQ(KVRTimeCodeUtilities::timeCodeStringFromSMPTETime(time), QStringLiteral("10:09:08:07"));
    time.type = SMPTETime::kType30Drop;
    EXPECT_EQ(KVRTimeCodeUtilities::timeCodeStringFromSMPTETime(time), QStringLiteral("10:09:08;07"));
    time.type = SMPTETime::kType2997Drop;
    EXPECT_EQ(KVRTimeCodeUtilities::timeCodeStringFromSMPTETime(time), QStringLiteral("10:09:08;07"));
}
