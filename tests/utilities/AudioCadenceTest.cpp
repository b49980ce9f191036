/*
 * Checks how 48000 audio samples a second are shared out among video frames whose length is value
 * / timeScale seconds. A frame's count is the distance between its own sample offset and the next
 * frame's, each offset rounded down, so counts may differ by one while their sum never drifts. The
 * output variant runs the same cadence one frame ahead.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/AudioCadence.h"

#include <vector>

struct CadenceCase {
    const char *rate;
    int64_t value;
    int64_t timeScale;
    std::vector<int64_t> firstFrames; // samples of frames 0, 1, 2, ...
};

TEST(AudioCadence, SamplesPerFrameAtBroadcastRates)
{
    // At 1001/30000 a frame lasts 1601.6 samples, so the offsets run 0, 1601, 3203, 4804, 6406,
    // 8008 and the counts 1601, 1602, 1601, 1602, 1602.
    const CadenceCase cases[] = {
        {"25", 1, 25, {1920, 1920, 1920}},
        {"50", 1, 50, {960, 960, 960, 960}},
        {"29.97", 1001, 30000, {1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602}},
        {"59.94", 1001, 60000, {800, 801, 801, 801, 801, 800, 801, 801, 801, 801}},
        {"23.976", 1001, 24000, {2002, 2002, 2002, 2002}},
        {"24 at scale 2400", 100, 2400, {2000, 2000}},
    };
    for (const auto &c : cases) {
        for (size_t n = 0; n < c.firstFrames.size(); ++n)
            EXPECT_EQ(AudioCadence::samplesForFrame(int64_t(n), c.value, c.timeScale), c.firstFrames[n])
                << c.rate << " frame " << n;
    }
}

TEST(AudioCadence, FiveFramesAt2997HoldExactly8008Samples)
{
    // Over any run of five frames the cadence adds up with no drift, even far
    // into a day-long clip.
    for (int64_t start : {int64_t(0), int64_t(5), int64_t(2589400), int64_t(1) << 40}) {
        // For the start at 2^40, frame x 1001 x 48000 is about 5.3e19, more than an int64_t holds,
        // so the offset cannot be found by multiplying everything out first.
        int64_t sum = 0;
        for (int64_t n = start; n < start + 5; ++n)
            sum += AudioCadence::samplesForFrame(n, 1001, 30000);
        EXPECT_EQ(sum, 8008) << start;
    }
}

TEST(AudioCadence, NegativeFramesFloorAndBadRatesGiveZero)
{
    // -1601.6 rounds down to -1602; rounding toward zero would give -1601 and make frame -1 one
    // sample short.
    EXPECT_EQ(AudioCadence::sampleOffsetForFrame(-1, 1001, 30000), -1602);
    EXPECT_EQ(AudioCadence::samplesForFrame(-1, 1001, 30000), 1602);
    EXPECT_EQ(AudioCadence::sampleOffsetForFrame(10, 1, 0), 0);
    EXPECT_EQ(AudioCadence::samplesForFrame(10, 0, 25), 0);
    EXPECT_EQ(AudioCadence::samplesForFrame(10, -1, 25), 0);
}

TEST(AudioCadence, AnOutputsFirstFrameIsFrameOne)
{
    const CadenceCase cases[] = {
        {"29.97", 1001, 30000, {1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602, 1602, 1601}},
        {"59.94", 1001, 60000, {801, 801, 801, 801, 800, 801, 801, 801, 801, 800}},
        {"25", 1, 25, {1920, 1920, 1920}},
        {"23.976", 1001, 24000, {2002, 2002, 2002}},
    };
    for (const auto &c : cases) {
        int64_t total = 0;
        for (size_t i = 0; i < c.firstFrames.size(); ++i) {
            EXPECT_EQ(AudioCadence::samplesForOutputFrame(int64_t(i), c.value, c.timeScale), c.firstFrames[i])
                << c.rate << " output frame " << i;
            total += c.firstFrames[i];
        }
        // What an output has sent after n frames is the sum of its counts.
        const int64_t n = int64_t(c.firstFrames.size());
        // The sum telescopes: for ten frames at 29.97 it is offset 11 less offset 1, 17617 - 1601
        // = 16016.
        EXPECT_EQ(total, AudioCadence::sampleOffsetForFrame(n + 1, c.value, c.timeScale)
                             - AudioCadence::sampleOffsetForFrame(1, c.value, c.timeScale))
            << c.rate;
    }
}
