/*
 * Checks the conversions between seconds, frame counts, drop-frame label numbers, timecode text
 * and packed records, and then the tables of frame rate types and the audio samples per video
 * frame. Three classes do overlapping conversions, and many rows are run through more than one of
 * them to pin down where they agree and where they differ on purpose, such as in wrapping at 24
 * hours or in the labels skipped at 59.94. A frame count numbers real frames; a label number also
 * counts the labels that drop frame leaves out, and the text is read off the label number. The
 * last checks in several tests cover input without a meaningful answer.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/Utilities/TimecodeUtilities.h"
#include "KVRIOLib/Utilities/VideoFormat.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The exact ratios are needed, since the expected values divide by them and are compared at double
// precision; rounded rates such as 29.97 would not match.
constexpr double k2398 = 24000.0 / 1001.0;
constexpr double k2997 = 30000.0 / 1001.0;
constexpr double k5994 = 60000.0 / 1001.0;

} // namespace

TEST(Timecode, FrameCountsOfDurations)
{
    struct Case {
        double seconds;
        double rate;
        bool dropFrame;
        int64_t frames;
    };
    // Without the flag a fractional rate counts at its nominal whole rate, so 60 s at 29.97 gives
    // 60 × 30 = 1800. With it, two labels go for each minute except every tenth: ten minutes give
    // 18000 - 9 × 2 = 17982.
    const Case cases[] = {
        {1.0, k2997, false, 30},
        {60.0, k2997, false, 1800},
        {60.0, k2997, true, 1798},
        {600.0, k2997, true, 17982},
        {3600.0, k2997, true, 107892},  // 60 minutes, 54 of them drop two labels
        {60.0, k5994, true, 3598},      // two labels a minute also at 59.94
        {600.0, k5994, true, 35982},
        {1.04, 25.0, false, 26},        // whole frames in decimal are not lost to rounding
        {90000.0, 25.0, false, 2250000},
        {0.0, 25.0, false, 0},
        {10.0, k2398, false, 240},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KVRTimeCodeUtility::frameNumberWithDurationInSeconds(c.seconds, c.rate, c.dropFrame), c.frames)
            << c.seconds << " s at " << c.rate << (c.dropFrame ? " DF" : "");
        // The second class must give the same count for the same row.
        EXPECT_EQ(VideoFormat::frameNumberWithDurationInSeconds(c.seconds, c.rate, c.dropFrame), c.frames);
    }
}

TEST(Timecode, LabelCountsAndTimecodeSecondsUnderDropFrame)
{
    struct Case {
        int64_t frames;
        double rate;
        // The label number adds the skipped labels back to the frame count. Frame 1800 becomes
        // 1802, which is 60 × 30 + 2 and reads 00:01:00;02.
        int64_t labels;
    };
    const Case cases[] = {
        {0, k2997, 0},         {1798, k2997, 1798},    // last label of the first minute is 00:00:59;28 (1798)
        {1800, k2997, 1802},   {17982, k2997, 18000},  // ten minutes: 18 labels skipped in all
        {17983, k2997, 18001}, {35964, k2997, 36000},
        {3600, k5994, 3602},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KVRTimeCodeUtility::modifiedFrameNumberWithFrameNumber(c.frames, c.rate, true), c.labels)
            << c.frames;
        EXPECT_EQ(VideoFormat::modifiedFrameNumberWithFrameNumber(c.frames, c.rate, true), c.labels);
        // Without the flag a label number is the frame number itself, even at a fractional rate.
        EXPECT_EQ(KVRTimeCodeUtility::modifiedFrameNumberWithFrameNumber(c.frames, c.rate, false), c.frames);
    }
    // Timecode seconds: whole seconds of the label plus its frames at the real rate.
    EXPECT_DOUBLE_EQ(KVRTimeCodeUtility::durationInSecondsWithFrameNumber(1800, k2997, true), 60.0 + 2.0 / k2997);
    // Frame 1798 lies before the first skip, so its label is 59 × 30 + 28: 59 whole seconds, and
    // 28 frames divided by the real rate.
    EXPECT_DOUBLE_EQ(KVRTimeCodeUtility::durationInSecondsWithFrameNumber(1798, k2997, true), 59.0 + 28.0 / k2997);
    // 2250001 / 25 is 90000.04 s. The number does not wrap at 24 hours, although this class's text
    // does.
    EXPECT_DOUBLE_EQ(VideoFormat::durationInSecondsWithFrameNumber(2250001, 25.0, false), 90000.04);
}

TEST(Timecode, TimecodeTextOfTimes)
{
    struct Case {
        double seconds;
        double rate;
        bool dropFrame;
        const char *videoFormat;
        const char *timeCodeUtility;
    };
    // 60 s at 59.94 is 3600 - 2 = 3598 frames, which is still before the skip and so reads 59 × 60
    // + 58, or 00:00:59;58. One second later the two labels have been skipped: frame 3658 carries
    // label 3660 and reads 00:01:01;00. The separator before the frames is ";" with drop frame and
    // ":" without.
    const Case cases[] = {
        {60.0, k2997, true, "00:00:59;28", "00:00:59;28"},
        {600.0, k2997, true, "00:10:00;00", "00:10:00;00"},
        {60.0, k2997, false, "00:01:00:00", "00:01:00:00"},
        {3723.16, 25.0, false, "01:02:03:04", "01:02:03:04"},
        // The model's texts wrap at 24 hours, the readouts' do not.
        {90000.0, 25.0, false, "01:00:00:00", "25:00:00:00"},
        {60.0, k5994, true, "00:00:59;58", "00:00:59;58"},
        {61.0, k5994, true, "00:01:01;00", "00:01:01;00"},
        {0.0, 50.0, false, "00:00:00:00", "00:00:00:00"},
        {-5.0, 25.0, false, "00:00:00:00", "00:00:00:00"}, // timecode has no sign
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VideoFormat::timeCodeStringWithSeconds(c.seconds, c.rate, c.dropFrame).toStdString(),
                  c.videoFormat)
            << c.seconds << " s at " << c.rate;
        EXPECT_EQ(KVRTimeCodeUtility::timeCodeStringWithSeconds(c.seconds, c.rate, c.dropFrame).toStdString(),
                  c.timeCodeUtility)
            << c.seconds << " s at " << c.rate;
    }
}

// 90010 - 10 is 90000 s, or 25 hours, and both classes wrap it to 1 hour, even the one whose plain
// time text runs past 24. In the drop-frame span below, 59 s is frame 1770 and 61 s is frame 1828:
// 58 frames apart, but 60 labels.
TEST(Timecode, SpanTextWrapsHoursInBothClasses)
{
    EXPECT_EQ(VideoFormat::durationTimeCodeStringWithBetween(10.0, 90010.0, 25.0, false), "01:00:00:00");
    EXPECT_EQ(KVRTimeCodeUtility::durationTimeCodeStringWithBetween(10.0, 90010.0, 25.0, false), "01:00:00:00");
    // A span counts labels: across the first minute boundary 58 frames
    // elapse and the two skipped labels make it read two whole seconds.
    EXPECT_EQ(KVRTimeCodeUtility::durationTimeCodeStringWithBetween(59.0, 61.0, k2997, true), "00:00:02;00");
    // A span that ends before it starts has no timecode.
    EXPECT_EQ(KVRTimeCodeUtility::durationTimeCodeStringWithBetween(61.0, 59.0, 25.0, false), "00:00:00:00");
}

TEST(Timecode, TypedTextReadsAlikeWithAnySeparators)
{
    struct Case {
        const char *text;
        int64_t framesAt25;
        double secondsAt25;
    };
    // The digits fill the fields from the right, so "304" is 3 s 4 frames, or 3 × 25 + 4 = 79
    // frames, and "2:03:04" starts at the minutes. The separators carry no meaning. Text with more
    // than eight digits gives 0 instead of being cut to fit.
    const Case cases[] = {
        {"1:02:03:04", 93079, 3723.16},
        {"01020304", 93079, 3723.16},
        {"1.02.03-04", 93079, 3723.16},
        {" 01 h 02 m 03 s 04 f", 93079, 3723.16},
        {"4", 4, 0.16},
        {"304", 79, 3.16},
        {"2:03:04", 3079, 123.16},
        {"123456789", 0, 0.0}, // more than eight digits
        {"", 0, 0.0},
        {"::", 0, 0.0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VideoFormat::frameNumberWithString(QString::fromUtf8(c.text), 25.0, false), c.framesAt25) << c.text;
        // At a whole-number rate the drop-frame flag must not change the count.
        EXPECT_EQ(VideoFormat::frameNumberWithString(QString::fromUtf8(c.text), 25.0, true), c.framesAt25) << c.text;
        EXPECT_NEAR(VideoFormat::durationInSecondsWithString(QString::fromUtf8(c.text), 25.0, false), c.secondsAt25,
                    1e-9)
            << c.text;
        EXPECT_NEAR(TimecodeUtilities::timeWithTimecodeString(QString::fromUtf8(c.text), 25.0, false), c.secondsAt25,
                    1e-9)
            << c.text;
    }
    // Nominal arithmetic at fractional rates: the flag is not used.
    EXPECT_EQ(VideoFormat::frameNumberWithString("00:01:00:00", k2997, true), 1798);
    // One minute is multiplied by the real rate, 60 × 29.97 = 1798.2, and cut to 1798. This is not
    // the 1800 that frameNumberWithDurationInSeconds gives for 60 s without the flag, so the two
    // routes are not interchangeable.
    EXPECT_EQ(VideoFormat::frameNumberWithString("00:01:00:00", k2997, false), 1798);
}

TEST(Timecode, RecordArithmeticDropsFourLabelsAt5994)
{
    // The duration texts of the playlist window skip four labels a minute at
    // 59.94 where the model's texts skip two.
    EXPECT_EQ(TimecodeUtilities::timecodeStringWithTime(60.0, k5994, true), "00:00:59;56");
    // With four labels skipped, 60 s is 3600 - 4 = 3596 frames and reads 59;56; with two it is
    // 3598 and reads 59;58.
    EXPECT_EQ(VideoFormat::timeCodeStringWithSeconds(60.0, k5994, true), "00:00:59;58");
    // Past the minute boundary the skipped labels are added back, so the difference vanishes: 3660
    // - 4 = 3656 frames carry label 3660, as two skipped labels would also give.
    EXPECT_EQ(TimecodeUtilities::timecodeStringWithTime(61.0, k5994, true), "00:01:01;00");

    struct Case {
        double seconds;
        double rate;
        bool dropFrame;
        const char *text;
    };
    // These texts do not wrap at 24 hours, and negative times read as zero. Zero at 29.97 still
    // shows ";", because the separator follows the flag and the rate, not the time.
    const Case cases[] = {
        {60.0, k2997, true, "00:00:59;28"},
        {600.0, k2997, true, "00:10:00;00"},
        {3723.16, 25.0, false, "01:02:03:04"},
        {3723.16, 25.0, true, "01:02:03:04"}, // whole-number rate: no drop, ":"
        {90000.0, 25.0, false, "25:00:00:00"},
        {0.0, k2997, true, "00:00:00;00"},
        {-3.0, 25.0, false, "00:00:00:00"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TimecodeUtilities::timecodeStringWithTime(c.seconds, c.rate, c.dropFrame).toStdString(), c.text)
            << c.seconds << " s at " << c.rate;

    // Typed drop-frame text back to seconds, skipped labels read as the first
    // label that exists.
    EXPECT_NEAR(TimecodeUtilities::timeWithTimecodeString("00:10:00;00", k2997, true), 17982.0 / k2997, 1e-9);
    // Label ;00 does not exist at minute 1, so it reads like ;02: label 1802 less the two skipped
    // ones is frame 1800.
    EXPECT_NEAR(TimecodeUtilities::timeWithTimecodeString("00:01:00;00", k2997, true), 1800.0 / k2997, 1e-9);
    EXPECT_NEAR(TimecodeUtilities::timeWithTimecodeString("00:01:00;02", k2997, true), 1800.0 / k2997, 1e-9);
    // At 59.94 four labels are missing, so ;01 moves up to ;04: label 3604 less 4 is frame 3600.
    EXPECT_NEAR(TimecodeUtilities::timeWithTimecodeString("00:01:00;01", k5994, true), 3600.0 / k5994, 1e-9);
    EXPECT_NEAR(TimecodeUtilities::timeWithTimecodeString("00:01:00;04", k5994, true), 3600.0 / k5994, 1e-9);
}

TEST(Timecode, RecordFieldsAndTheirSpareBytes)
{
    TimecodeRecord record;
    // Filling the record with a nonzero pattern first makes bytes that the call leaves unwritten
    // show up in the check below.
    std::memset(&record, 0xAB, sizeof record);
    TimecodeUtilities::time(3723.16, &record, 25.0, false);
    EXPECT_EQ(record.time.hours, 1);
    EXPECT_EQ(record.time.minutes, 2);
    EXPECT_EQ(record.time.seconds, 3);
    EXPECT_EQ(record.time.frames, 4);
    unsigned char bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof record);
    // The four time fields take up the first four bytes; the call must set the rest of the record
    // to zero.
    for (size_t i = 4; i < sizeof record; ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_NEAR(TimecodeUtilities::timecodeRecordToTime(record, 25.0, false), 3723.16, 1e-9);

    // The record is reused with the old values still in it, so the zero seconds and frames show
    // that the fields are overwritten.
    TimecodeUtilities::time(600.0, &record, k2997, true);
    EXPECT_EQ(record.time.minutes, 10);
    EXPECT_EQ(record.time.seconds, 0);
    EXPECT_EQ(record.time.frames, 0);
    // The way back divides frames by the real rate, so 600 s returns as 17982 / 29.97, about
    // 599.9994 s. The round trip is not exact at fractional rates.
    EXPECT_NEAR(TimecodeUtilities::timecodeRecordToTime(record, k2997, true), 17982.0 / k2997, 1e-9);
}

TEST(Timecode, RatesAtOrBelowZeroHaveNoFrames)
{
    // NaN compares false with every number, so a guard written as rate <= 0 alone would let it
    // through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double rate : {0.0, -25.0, -0.5, nan}) {
        EXPECT_EQ(KVRTimeCodeUtility::frameNumberWithDurationInSeconds(60.0, rate, true), 0);
        // With no usable rate there are no labels to skip, and the frame number comes back
        // unchanged instead of as 0.
        EXPECT_EQ(KVRTimeCodeUtility::modifiedFrameNumberWithFrameNumber(1800, rate, true), 1800);
        EXPECT_EQ(KVRTimeCodeUtility::durationInSecondsWithFrameNumber(1800, rate, false), 0.0);
        EXPECT_EQ(KVRTimeCodeUtility::timeCodeStringWithSeconds(60.0, rate, false), "00:00:00:00");
        // The frame separator still follows the drop-frame flag, even though the time falls back
        // to zero.
        EXPECT_EQ(VideoFormat::timeCodeStringWithSeconds(60.0, rate, true), "00:00:00;00");
        EXPECT_EQ(VideoFormat::frameNumberWithString("01:00:00:00", rate, false), 0);
        EXPECT_EQ(VideoFormat::durationInSecondsWithString("01:00:00:00", rate, false), 0.0);
        EXPECT_EQ(TimecodeUtilities::timeWithTimecodeString("01:00:00:00", rate, true), 0.0);
        EXPECT_EQ(TimecodeUtilities::timecodeStringWithTime(60.0, rate, false), "00:00:00:00");
    }
    // Times that are not numbers or beyond any time line stay defined.
    EXPECT_EQ(KVRTimeCodeUtility::frameNumberWithDurationInSeconds(nan, 25.0, false), 0);
    // Such times give frame counts far beyond 64 bits, and converting an out-of-range double to an
    // integer is undefined in C++. Some text is required, but no particular one.
    EXPECT_FALSE(KVRTimeCodeUtility::timeCodeStringWithSeconds(1e300, 25.0, false).isEmpty());
    EXPECT_FALSE(KVRTimeCodeUtility::timeCodeStringWithSeconds(-1e300, k2997, true).isEmpty());
    EXPECT_FALSE(TimecodeUtilities::timecodeStringWithTime(1e300, k2997, true).isEmpty());
}

TEST(Timecode, RateTypesNamesAndDropFrame)
{
    struct Case {
        uint64_t type;
        const char *name;
        double rate;
        bool interlaced;
        bool dropFrame;
    };
    const Case cases[] = {
        {24, "24p", 24.0, false, false},         {25, "25p", 25.0, false, false},
        {30, "30p", 30.0, false, false},         {50, "50p", 50.0, false, false},
        {60, "60p", 60.0, false, false},         {251, "25i", 25.0, true, false},
        {301, "30i", 30.0, true, false},         {2398, "23.98p", k2398, false, false},
        {2997, "29.97p", k2997, false, true},    {5994, "59.94p", k5994, false, true},
        {23381, "23.98i", k2398, true, false},   {29971, "29.97i", k2997, true, true},
    };
    // Each row is read in both directions: the type gives name, rate and drop frame, and the name
    // alone, or the rate with the interlaced flag, must lead back to the same type.
    for (const Case &c : cases) {
        EXPECT_EQ(KVRTimeCodeUtility::stringFromFrameRate(c.type).toStdString(), c.name);
        EXPECT_DOUBLE_EQ(KVRTimeCodeUtility::frameRateForRateType(c.type), c.rate) << c.name;
        EXPECT_EQ(KVRTimeCodeUtility::dropFrameAvailableForRate(c.type), c.dropFrame) << c.name;
        EXPECT_EQ(KVRTimeCodeUtility::frameRateFromString(c.name), c.type) << c.name;
        EXPECT_EQ(KVRTimeCodeUtility::videoRateTypeWithDouble(c.rate, c.interlaced), c.type) << c.name;
    }
    EXPECT_EQ(KVRTimeCodeUtility::stringFromFrameRate(999), "unsupported frame rate");
    // An unknown type has rate 1.0, not 0, so a caller cannot detect it by testing for zero.
    EXPECT_EQ(KVRTimeCodeUtility::frameRateForRateType(999), 1.0);
    EXPECT_FALSE(KVRTimeCodeUtility::dropFrameAvailableForRate(999));

    // Bare numbers name the progressive types; anything unknown is 23.98p.
    EXPECT_EQ(KVRTimeCodeUtility::frameRateFromString("59.94"), 5994u);
    EXPECT_EQ(KVRTimeCodeUtility::frameRateFromString("24"), 24u);
    // The match is case-sensitive: "25i" is a known name, but "25I" falls back to 23.98p.
    EXPECT_EQ(KVRTimeCodeUtility::frameRateFromString("25I"), 2398u);
    EXPECT_EQ(KVRTimeCodeUtility::frameRateFromString(""), 2398u);
    // Rates match within 0.01; 59.94 and 50 have no interlaced type.
    EXPECT_EQ(KVRTimeCodeUtility::videoRateTypeWithDouble(23.976, false), 2398u);
    // Asking for interlaced at a rate without such a type returns the progressive type for that
    // rate, not the 23.98p fallback.
    EXPECT_EQ(KVRTimeCodeUtility::videoRateTypeWithDouble(59.94, true), 5994u);
    EXPECT_EQ(KVRTimeCodeUtility::videoRateTypeWithDouble(50.0, true), 50u);
    EXPECT_EQ(KVRTimeCodeUtility::videoRateTypeWithDouble(29.98, false), 2398u);
    EXPECT_EQ(KVRTimeCodeUtility::videoRateTypeWithDouble(12.0, true), 2398u);
}

TEST(Timecode, AudioCadenceAt48kHz)
{
    struct Case {
        const char *rate;
        int64_t value;
        int32_t timeScale;
        std::vector<uint64_t> samples;
    };
    // The duration is value / timeScale seconds, so a 29.97 frame lasts 48000 × 1001 / 30000 =
    // 1601.6 samples. Frames hold whole samples, so the start of frame n is n × 1601.6 cut to an
    // integer: 0, 1601, 3203, 4804, 6406, 8008. The differences give the pattern 1601, 1602, 1601,
    // 1602, 1602, which repeats every five frames.
    const Case cases[] = {
        {"25", 1, 25, {1920, 1920, 1920, 1920, 1920}},
        {"29.97", 1001, 30000, {1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602}},
        {"50", 1, 50, {960, 960, 960, 960}},
        {"59.94", 1001, 60000, {800, 801, 801, 801, 801, 800, 801, 801, 801, 801}},
        {"23.976", 1001, 24000, {2002, 2002, 2002, 2002}},
    };
    for (const Case &c : cases) {
        // The running sum of the expected counts must equal the offset reported for each frame, so
        // consecutive frames leave no gap and do not overlap.
        uint64_t offset = 0;
        for (size_t n = 0; n < c.samples.size(); ++n) {
            EXPECT_EQ(KVRTimeCodeUtility::audioSampleOffsetForFrameDuration(platform::MediaTime(c.value, c.timeScale), n), offset)
                << c.rate << " frame " << n;
            EXPECT_EQ(KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(platform::MediaTime(c.value, c.timeScale), n), c.samples[n])
                << c.rate << " frame " << n;
            offset += c.samples[n];
        }
    }
    // A day into a 29.97 clip the offset is still exact.
    EXPECT_EQ(KVRTimeCodeUtility::audioSampleOffsetForFrameDuration(platform::MediaTime(1001, 30000), 2589400), 2589400ull * 8008 / 5);
    // A duration that is zero, invalid or infinite gives no samples.
    EXPECT_EQ(KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(platform::MediaTime(0, 25), 3), 0u);
    EXPECT_EQ(KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(platform::MediaTime::invalid(), 3), 0u);
    EXPECT_EQ(KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(platform::MediaTime::positiveInfinity(), 3), 0u);
}
