/*
 * Pins the audio arithmetic that pairs video frames with samples, and the comparison and
 * dictionary conversion of stream formats. The timing tests fix three linked results: a frame rate
 * becomes an exact fraction, the fraction gives a floored sample offset for a frame number, and
 * the count for a frame is the step from its offset to the next. The format tests start from one
 * 16-bit stereo description, built by a local helper, and alter copies of it.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/audio/KVRAudioUtility.h"

#include <cmath>
#include <functional>
#include <vector>

// At 29.97 a frame lasts 48000 * 1001 / 30000 = 1601.6 samples, so the counts must alternate.
// Floored offsets run 0, 1601, 3203, 4804, 6406, 8008, and their differences are the row from
// frame 0: 1601, 1602, 1601, 1602, 1602. The rows from frame 1 start one step into that pattern.
// At 59.94 the same sum gives 800.8 a frame, hence one 800 in five.
TEST(KVRAudioUtility, SamplesPerFrameAt48kHz)
{
    struct Case {
        const char *what;
        double fps;
        int32_t firstFrame;
        std::vector<int32_t> counts;
    };
    const Case cases[] = {
        {"29.97 frames 1-10", 29.97, 1, {1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602, 1601}},
        {"30000/1001 frames 1-10", 30000.0 / 1001.0, 1, {1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602, 1601}},
        {"29.97 from frame 0", 29.97, 0, {1601, 1602, 1601, 1602, 1602}},
        {"59.94", 59.94, 0, {800, 801, 801, 801, 801, 800, 801, 801, 801, 801}},
        {"60000/1001", 60000.0 / 1001.0, 0, {800, 801, 801, 801, 801}},
        {"50", 50.0, 0, std::vector<int32_t>(20, 960)},
        {"25", 25.0, 0, std::vector<int32_t>(5, 1920)},
        {"30", 30.0, 0, std::vector<int32_t>(5, 1600)},
        // Every frame 2002, frame 0 included: never 2001 or 2003.
        {"23.976", 23.976, 0, std::vector<int32_t>(12, 2002)},
        {"23.98", 23.98, 0, std::vector<int32_t>(12, 2002)},
        {"24000/1001", 24000.0 / 1001.0, 0, std::vector<int32_t>(12, 2002)},
    };
    for (const Case &c : cases) {
        for (size_t i = 0; i < c.counts.size(); ++i) {
            const int32_t n = c.firstFrame + int32_t(i);
            EXPECT_EQ(KVRAudioUtility::audioSamplesCountForFrameNumber(n, 48000, c.fps), c.counts[i])
                << c.what << ", frame " << n;
        }
    }
}

// Five times 1601.6 is the whole number 8008, so any five consecutive frames hold that many
// samples wherever the run starts; a rounding error that grew with the frame number would show in
// the later starts.
TEST(KVRAudioUtility, CadenceNeverDriftsOverLongRuns)
{
    // Five frames at 29.97 always hold 8008 samples, twelve hours in and at the
    // end of the frame counter's range; the offset itself stays exact past
    // the 32-bit range.
    for (int64_t start : {int64_t(0), int64_t(5), int64_t(1294705), int64_t(2147483640)}) {
        int32_t sum = 0;
        // Counted in 64 bits and narrowed only for the call; the last start reaches frame
        // 2147483644, close to the top of int32_t, where even the following frame's number still
        // fits.
        for (int64_t n = start; n < start + 5; ++n)
            sum += KVRAudioUtility::audioSamplesCountForFrameNumber(int32_t(n), 48000, 29.97);
        EXPECT_EQ(sum, 8008) << start;
    }
    // 2000000 * 1601.6 is above 2147483647, so a signed 32-bit result or intermediate would not
    // hold it.
    EXPECT_EQ(KVRAudioUtility::audioSampleOffsetForFrameNumber(2000000, 48000, 29.97), int64_t(3203200000));
    EXPECT_EQ(KVRAudioUtility::audioSampleOffsetForFrameNumber(5, 48000, 29.97), 8008);
    EXPECT_EQ(KVRAudioUtility::audioSampleOffsetForFrameNumber(1, 48000, 23.976), 2002);
    // The exact value is -1601.6; rounding toward zero would give -1601 instead.
    EXPECT_EQ(KVRAudioUtility::audioSampleOffsetForFrameNumber(-1, 48000, 29.97), -1602); // floor before the start
}

TEST(KVRAudioUtility, OtherSampleRates)
{
    EXPECT_EQ(KVRAudioUtility::audioSamplesCountForFrameNumber(0, 44100, 25.0), 1764);
    EXPECT_EQ(KVRAudioUtility::audioSampleOffsetForFrameNumber(30, 44100, 29.97), 44144); // floor(30 * 44100 * 1001 / 30000)
    EXPECT_EQ(KVRAudioUtility::audioSamplesCountForFrameNumber(0, 96000, 50.0), 1920);
}

// The rate is timeScale / frameDuration, so 0.5 fps is 2 over 1 and 12.5 is 25 over 2, in lowest
// terms. Rounded decimals must land on the 1001 fractions: 23.98 gives 24000/1001 although that is
// nearer 23.976. A value a hair off a whole rate, 25.0004, snaps to 25. Zero, negative, NaN and
// infinite rates give 0 over 0.
TEST(KVRAudioUtility, FrameRatesMapToTheirExactRationals)
{
    struct Case {
        double fps;
        int64_t frameDuration, timeScale;
    };
    const Case cases[] = {
        {29.97, 1001, 30000}, {30000.0 / 1001.0, 1001, 30000}, {59.94, 1001, 60000},
        {23.976, 1001, 24000}, {23.98, 1001, 24000}, {47.952, 1001, 48000}, {119.88, 1001, 120000},
        {14.985, 1001, 15000}, {25.0, 1, 25}, {24.0, 1, 24}, {50.0, 1, 50}, {60.0, 1, 60},
        {25.0004, 1, 25}, {12.5, 2, 25}, {7.5, 2, 15}, {0.5, 2, 1},
        {0.0, 0, 0}, {-25.0, 0, 0}, {NAN, 0, 0}, {INFINITY, 0, 0},
    };
    for (const Case &c : cases) {
        const auto rate = KVRAudioUtility::exactRateForFramesPerSecond(c.fps);
        EXPECT_EQ(rate.frameDuration, c.frameDuration) << c.fps;
        EXPECT_EQ(rate.timeScale, c.timeScale) << c.fps;
    }
}

// A zero or NaN frame rate, or a sample rate that is not positive, yields 0 rather than a division
// by zero or a negative offset: 3 frames at -48000 and 25 fps would otherwise come to -5760.
TEST(KVRAudioUtility, UnusableRatesGiveNoSamples)
{
    EXPECT_EQ(KVRAudioUtility::audioSamplesCountForFrameNumber(3, 48000, 0.0), 0);
    EXPECT_EQ(KVRAudioUtility::audioSamplesCountForFrameNumber(3, 48000, NAN), 0);
    EXPECT_EQ(KVRAudioUtility::audioSamplesCountForFrameNumber(3, 0, 25.0), 0);
    EXPECT_EQ(KVRAudioUtility::audioSampleOffsetForFrameNumber(3, -48000, 25.0), 0);
}

namespace {

// Interleaved PCM with one frame per packet, so packet and frame are the same size: 2 channels *
// 16 bits / 8 = 4 bytes. Keep these fields in step when changing one.
platform::AudioStreamBasicDescription stereo16(double sampleRate)
{
    platform::AudioStreamBasicDescription format;
    format.sampleRate = sampleRate;
    format.formatID = platform::kAudioFormatLinearPCM;
    format.formatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
    format.bytesPerPacket = 4;
    format.framesPerPacket = 1;
    format.bytesPerFrame = 4;
    format.channelsPerFrame = 2;
    format.bitsPerChannel = 16;
    return format;
}

} // namespace

TEST(KVRAudioUtility, FormatsCompareOnEveryFieldButTheReservedWord)
{
    const auto reference = stereo16(48000.0);
    auto other = reference;
    other.reserved = 99;
    EXPECT_TRUE(KVRAudioUtility::isAudioFormat(reference, other));

    // Each of the eight fields on its own makes a difference.
    using Field = platform::AudioStreamBasicDescription;
    // One change per field, each applied to a fresh copy so that no other difference can cause the
    // mismatch. The sample rate moves by only 0.000001, which single precision would lose at
    // 48000: the comparison has to be exact and in double.
    const std::function<void(Field &)> changes[] = {
        [](Field &f) { f.sampleRate = 48000.000001; }, [](Field &f) { f.formatID = platform::kAudioFormatMPEG4AAC; },
        [](Field &f) { f.formatFlags |= platform::kAudioFormatFlagIsBigEndian; }, [](Field &f) { f.bytesPerPacket = 8; },
        [](Field &f) { f.framesPerPacket = 2; }, [](Field &f) { f.bytesPerFrame = 8; },
        [](Field &f) { f.channelsPerFrame = 4; }, [](Field &f) { f.bitsPerChannel = 24; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        auto changed = reference;
        changes[i](changed);
        EXPECT_FALSE(KVRAudioUtility::isAudioFormat(reference, changed)) << "field " << i;
    }

    // NaN is unequal to itself, so a description without a valid rate does not match even its own
    // copy.
    const auto noRate = stereo16(NAN);
    EXPECT_FALSE(KVRAudioUtility::isAudioFormat(noRate, noRate));
}

TEST(KVRAudioUtility, DictionaryFormRoundTrips)
{
    const auto format = stereo16(44100.0);
    const QVariantMap dictionary = KVRAudioUtility::dictionaryFromAudioStreamBasicDescription(format);
    // Eight entries: the reserved word is not stored, which is why it comes back as 0 below.
    EXPECT_EQ(dictionary.size(), 8);
    EXPECT_EQ(dictionary.value(QStringLiteral("SampleRate")).typeId(), QMetaType::Double);
    EXPECT_EQ(dictionary.value(QStringLiteral("SampleRate")).toDouble(), 44100.0);
    // The stored type is checked as well as the value, since toUInt() would also convert other
    // types; a missing key fails here too, its variant being invalid.
    for (const char *key : {"AudioFormatID", "FormatFlags", "BytesPerPacket", "FramesPerPacket", "BytesPerFrame",
                            "ChannelsPerFrame", "BitsPerChannel"})
        EXPECT_EQ(dictionary.value(QString::fromLatin1(key)).typeId(), QMetaType::UInt) << key;
    EXPECT_EQ(dictionary.value(QStringLiteral("AudioFormatID")).toUInt(), 0x6c70636du); // 'lpcm'
    // Signed integer (4) plus packed (8).
    EXPECT_EQ(dictionary.value(QStringLiteral("FormatFlags")).toUInt(), 12u);

    auto withReserved = format;
    withReserved.reserved = 7;
    const auto back = KVRAudioUtility::audioStreamBasicDescriptionFromDictionary(
        KVRAudioUtility::dictionaryFromAudioStreamBasicDescription(withReserved));
    EXPECT_TRUE(KVRAudioUtility::isAudioFormat(back, format));
    EXPECT_EQ(back.sampleRate, 44100.0);
    EXPECT_EQ(back.reserved, 0u);

    // The sample rate passes through single precision.
    const auto odd = KVRAudioUtility::audioStreamBasicDescriptionFromDictionary({{QStringLiteral("SampleRate"), 44100.3}});
    // 44100.3 comes back as 44100.30078125, the nearest float, while whole rates such as 44100 are
    // exact in a float and survive the round trip.
    EXPECT_EQ(odd.sampleRate, double(44100.3f));

    // Missing keys read as zero, so an empty dictionary gives an all-zero description.
    const auto empty = KVRAudioUtility::audioStreamBasicDescriptionFromDictionary({});
    EXPECT_EQ(empty.sampleRate, 0.0);
    EXPECT_EQ(empty.formatID, 0u);
    EXPECT_EQ(empty.formatFlags, 0u);
    EXPECT_EQ(empty.bytesPerPacket, 0u);
    EXPECT_EQ(empty.framesPerPacket, 0u);
    EXPECT_EQ(empty.bytesPerFrame, 0u);
    EXPECT_EQ(empty.channelsPerFrame, 0u);
    EXPECT_EQ(empty.bitsPerChannel, 0u);
    EXPECT_EQ(empty.reserved, 0u);
}
