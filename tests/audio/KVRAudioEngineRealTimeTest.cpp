#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "KVRIOLib/audio/KVRAudioSinkOutputDevice.h"
#include "NullAudioOutputDevice.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <cmath>
#include <cstring>

using namespace audiotest;
using platform::AudioStreamBasicDescription;

// The real-time mode on a device without sound hardware that pulls 10 ms
// blocks on its own clock, as a sound card does.

namespace {

constexpr uint32_t kBlock = 480;

// An engine in real-time mode on a null device playing 32-bit float stereo.
struct RealTimeEngine {
    KVRAudioEngine engine;
    NullAudioOutputDevice *device = nullptr; // owned by the engine

    RealTimeEngine()
    {
        auto owned = std::make_unique<NullAudioOutputDevice>(floatFormat(48000, 2), kBlock);
        device = owned.get();
        engine.setEngineMode(KVRAudioEngine::kEngineModeRealTime);
        engine.setOutputDevice(std::move(owned));
    }

    // Starts, and waits for the first pull, after which the buffers keep
    // what is handed in (the first pull after a sync keeps only the latest).
    bool startAndWaitForThePull()
    {
        return engine.start() && device->waitForBlocks(1);
    }

    // The left and right channels of every frame played so far.
    std::vector<float> played() const
    {
        std::vector<float> samples;
        for (const QByteArray &block : device->blocks()) {
            const std::vector<float> s = floatSamples(block);
            samples.insert(samples.end(), s.begin(), s.end());
        }
        return samples;
    }
};

// Interleaved stereo float frames of (left(f), right(f)).
template<typename Left, typename Right>
QByteArray stereoFrames(uint32_t frames, Left left, Right right)
{
    std::vector<float> samples(size_t(frames) * 2);
    for (uint32_t f = 0; f < frames; ++f) {
        samples[2 * f] = left(f);
        samples[2 * f + 1] = right(f);
    }
    return floatBytes(samples);
}

float sineAt(uint32_t frame, double amplitude)
{
    return float(amplitude * std::sin(2 * M_PI * 1000.0 * frame / 48000.0));
}

// The one value every sample of a block holds; NaN when they differ.
float uniformValue(const QByteArray &block)
{
    const std::vector<float> samples = floatSamples(block);
    for (float sample : samples)
        if (sample != samples.front())
            return NAN;
    return samples.front();
}

} // namespace

TEST(KVRAudioEngineRealTime, MetersEachChannelOfTheFirstInputAfterItsVolume)
{
    struct Case {
        double inputVolume;
        float leftDB, rightDB; // sine of amplitude a: 20 log10(a / sqrt 2)
    };
    const Case cases[] = {
        {1.0, -9.03f, -21.07f}, // amplitudes 0.5 and 0.125
        {0.5, -15.05f, -27.09f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inputVolume);
        RealTimeEngine t;
        t.engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2), c.inputVolume, 0);
        float meters[2] = {0, 0};
        t.engine.getLevelMeterDBValues(meters);
        EXPECT_EQ(meters[0], KVRAudioEngine::kLevelMeterFloorDB) << "before start";
        ASSERT_TRUE(t.startAndWaitForThePull());

        // Half a second of tone, then 0.4 s of digital silence.
        const QByteArray tone = stereoFrames(
            24000, [](uint32_t f) { return sineAt(f, 0.5); }, [](uint32_t f) { return sineAt(f, 0.125); });
        const QByteArray silence(19200 * 8, '\0');
        const std::size_t first = t.device->blockCount();
        t.engine.processAudioBuffer(tone.constData(), 24000, 0);
        t.engine.processAudioBuffer(silence.constData(), 19200, 0);

        ASSERT_TRUE(t.device->waitForBlocks(first + 5));
        t.engine.getLevelMeterDBValues(meters);
        EXPECT_NEAR(meters[0], c.leftDB, 0.1);
        EXPECT_NEAR(meters[1], c.rightDB, 0.1);

        ASSERT_TRUE(t.device->waitForBlocks(first + 60));
        t.engine.getLevelMeterDBValues(meters);
        EXPECT_EQ(meters[0], KVRAudioEngine::kLevelMeterFloorDB);
        EXPECT_EQ(meters[1], KVRAudioEngine::kLevelMeterFloorDB);
        EXPECT_TRUE(t.engine.stop());
        EXPECT_FALSE(t.engine.stop()) << "already stopped";
    }
}

TEST(KVRAudioEngineRealTime, AppliesAVolumeChangeFromTheNextPulledBlock)
{
    RealTimeEngine t;
    t.engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2), 1.0, 0);
    ASSERT_TRUE(t.startAndWaitForThePull());
    const QByteArray level = stereoFrames(
        43200, [](uint32_t) { return 0.5f; }, [](uint32_t) { return 0.5f; });
    t.engine.processAudioBuffer(level.constData(), 43200, 0);

    const std::size_t first = t.device->blockCount();
    ASSERT_TRUE(t.device->waitForBlocks(first + 5));
    const std::size_t before = t.device->blockCount();
    t.engine.setOutputVolume(0.25);
    const std::size_t after = t.device->blockCount();
    ASSERT_TRUE(t.device->waitForBlocks(after + 5));
    const std::size_t quieter = t.device->blockCount();
    t.engine.setOutputVolume(3.0); // kept at 2
    const std::size_t afterLouder = t.device->blockCount();
    ASSERT_TRUE(t.device->waitForBlocks(afterLouder + 5));

    const std::vector<QByteArray> blocks = t.device->blocks();
    // Each block at one level: a change never lands inside a block. Blocks
    // done before the call keep the old level; blocks begun after it have
    // the new one (the block being pulled during the call may have either).
    for (std::size_t i = first; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        const float value = uniformValue(blocks[i]);
        if (i < before)
            EXPECT_FLOAT_EQ(value, 0.5f);
        else if (i > after && i < quieter)
            EXPECT_FLOAT_EQ(value, 0.125f);
        else if (i > afterLouder)
            EXPECT_FLOAT_EQ(value, 1.0f);
        else
            EXPECT_FALSE(std::isnan(value));
    }
}

// A ramp played at other rates: in pull mode the output reads the input at
// j * rate (a line stays a line), and the real-time mode plays the same
// frames, using the input up at that rate.
TEST(KVRAudioEngineRealTime, VarispeedPlaysAtItsRateInBothModes)
{
    constexpr uint32_t kFrames = 9600;
    auto left = [](double position) { return float(0.1 + 0.8 * position / kFrames); };
    auto right = [](double position) { return float(-0.1 - 0.4 * position / kFrames); };
    const QByteArray input = stereoFrames(
        kFrames, [&](uint32_t f) { return left(f); }, [&](uint32_t f) { return right(f); });

    for (double rate : {2.0, 0.5, 1.5}) {
        SCOPED_TRACE(rate);
        // Pull mode.
        KVRAudioEngine pull;
        OutputCollector output;
        pull.setOutputFormat(floatFormat(48000, 2));
        pull.setOutputCallback([&](const uint8_t *data, uint32_t size) { output(data, size); });
        pull.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2), 1.0, 0);
        pull.setEnableVarispeed(true);
        pull.setVarispeed(rate);
        ASSERT_TRUE(pull.start());
        pull.processAudioBuffer(input.constData(), kFrames, 0);
        const std::vector<float> rendered = floatSamples(output.bytes);
        const size_t frames = rendered.size() / 2;
        // Every frame the input reaches, less the interpolation's look-ahead
        // (two input frames).
        const double lookAhead = 3 / std::min(rate, 1.0);
        EXPECT_NEAR(double(frames), kFrames / rate, lookAhead);
        // (The first frames lean on the edge's copy of the first frame.)
        for (size_t j = 2; j < frames; ++j) {
            ASSERT_NEAR(rendered[2 * j], left(j * rate), 1e-5) << j;
            ASSERT_NEAR(rendered[2 * j + 1], right(j * rate), 1e-5) << j;
        }

        // Real time: the same frames after the silence before the audio came.
        RealTimeEngine t;
        t.engine.addInputWithAudioStreamBasicDescription(floatFormat(48000, 2), 1.0, 0);
        t.engine.setEnableVarispeed(true);
        t.engine.setVarispeed(rate);
        ASSERT_TRUE(t.startAndWaitForThePull());
        const std::size_t first = t.device->blockCount();
        t.engine.processAudioBuffer(input.constData(), kFrames, 0);
        const std::size_t blocksOfAudio = size_t(std::ceil(kFrames / rate / kBlock));
        ASSERT_TRUE(t.device->waitForBlocks(first + blocksOfAudio + 3));
        const std::vector<float> played = t.played();
        size_t start = 0;
        while (start < played.size() / 2 && played[2 * start] == 0.0f)
            ++start;
        ASSERT_LT(start, played.size() / 2) << "nothing played";
        EXPECT_EQ(start % kBlock, 0u) << "the audio starts with a pulled block";
        size_t heard = 0;
        while (start + heard < played.size() / 2 && played[2 * (start + heard)] != 0.0f)
            ++heard;
        // The input is used up at the rate: kFrames / rate frames of it.
        EXPECT_NEAR(double(heard), kFrames / rate, lookAhead);
        for (size_t j = 0; j < frames && j < heard; ++j) {
            ASSERT_NEAR(played[2 * (start + j)], rendered[2 * j], 1e-6) << j;
            ASSERT_NEAR(played[2 * (start + j) + 1], rendered[2 * j + 1], 1e-6) << j;
        }
    }
}

TEST(KVRAudioEngineRealTime, StartWithoutAnAudioDeviceAnswersNoAndLogsWhy)
{
    if (!QMediaDevices::defaultAudioOutput().isNull())
        GTEST_SKIP() << "this machine has an audio output device";
    LogRecorder log;
    KVRAudioEngine engine;
    engine.setEngineMode(KVRAudioEngine::kEngineModeRealTime);
    engine.addInputWithAudioStreamBasicDescription(integerFormat(48000, 2), 1.0, 0);
    EXPECT_FALSE(engine.start());
    EXPECT_FALSE(engine.stop());
    EXPECT_TRUE(log.fileText().contains(
        QStringLiteral("Audio engine: real-time output is not available: this machine has no audio output device.")))
        << qPrintable(log.fileText());
    // Nothing is played or metered, and handing audio in is harmless.
    const QByteArray bytes = int16Bytes(ramp(100, 2));
    engine.processAudioBuffer(bytes.constData(), 100, 0);
    float meters[2] = {0, 0};
    engine.getLevelMeterDBValues(meters);
    EXPECT_EQ(meters[0], KVRAudioEngine::kLevelMeterFloorDB);
}

// What a sound device's Qt format becomes for the engine: packed,
// interleaved, native-endian linear PCM it can write.
TEST(KVRAudioEngineRealTime, DeviceFormatsBecomeTheDescriptionsTheEngineWrites)
{
    struct Case {
        QAudioFormat::SampleFormat sample;
        uint32_t bits;
        uint32_t kindFlag; // float, signed, or neither (unsigned 8-bit)
    };
    const Case cases[] = {
        {QAudioFormat::UInt8, 8, 0},
        {QAudioFormat::Int16, 16, platform::kAudioFormatFlagIsSignedInteger},
        {QAudioFormat::Int32, 32, platform::kAudioFormatFlagIsSignedInteger},
        {QAudioFormat::Float, 32, platform::kAudioFormatFlagIsFloat},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        QAudioFormat format;
        format.setSampleRate(44100);
        format.setChannelCount(6);
        format.setSampleFormat(c.sample);
        const AudioStreamBasicDescription d = KVRAudioSinkOutputDevice::descriptionFromAudioFormat(format);
        EXPECT_EQ(d.formatID, platform::kAudioFormatLinearPCM.value());
        EXPECT_EQ(d.sampleRate, 44100.0);
        EXPECT_EQ(d.channelsPerFrame, 6u);
        EXPECT_EQ(d.bitsPerChannel, c.bits);
        EXPECT_EQ(d.bytesPerPacket, 6 * c.bits / 8);
        EXPECT_EQ(d.bytesPerFrame, d.bytesPerPacket);
        EXPECT_EQ(d.framesPerPacket, 1u);
        EXPECT_EQ(d.formatFlags & (platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsSignedInteger),
                  c.kindFlag);
        EXPECT_TRUE(d.formatFlags & platform::kAudioFormatFlagIsPacked);
        EXPECT_FALSE(d.formatFlags & platform::kAudioFormatFlagIsNonInterleaved);
    }
    // No usable format: a zero description.
    EXPECT_EQ(KVRAudioSinkOutputDevice::descriptionFromAudioFormat(QAudioFormat()).channelsPerFrame, 0u);
}
