/*
 * Checks the converter between linear PCM layouts, sample rates and channel counts, and the
 * mixer's level matrix. Most converter tests build a source and a target description, obtain a
 * converter through makeConverter and push bytes through convertAll, which fills once and then
 * drains until nothing is left. A converter keeps its resampling state between such rounds, and
 * the tests for frame counts and for reset depend on that. Expected values are exact wherever the
 * arithmetic loses nothing, so a rounding change in the converter shows up as a failure here.
 */
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "KVRIOLib/audio/KVRAudioConverter.h"
#include "KVRIOLib/audio/KVRAudioMixer.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cmath>
#include <cstring>

using namespace audiotest;
using platform::AudioStreamBasicDescription;

namespace {

// A failed creation is recorded as a non-fatal failure with the converter's own error text and
// gives null, so callers should assert on the pointer before using it.
std::unique_ptr<KVRAudioConverter> makeConverter(const AudioStreamBasicDescription &from, const AudioStreamBasicDescription &to)
{
    auto converter = KVRAudioConverter::create(from, to);
    if (!converter) {
        ADD_FAILURE() << converter.error().toString().toStdString();
        return nullptr;
    }
    return std::move(*converter);
}

// Converts the frames, planes one after another, and returns the output the
// same way, draining with the capacity given.
QByteArray convertAll(KVRAudioConverter &converter, const QByteArray &bytes, uint32_t frames, uint32_t capacity = 100000)
{
    const AudioStreamBasicDescription &to = converter.to();
    const uint32_t planes = KVRAudioConverter::planeCount(to);
    // The count is in frames, not samples or bytes: 1000 stereo frames of 16 bits are 4000 bytes.
    EXPECT_EQ(converter.fillFromBytes(reinterpret_cast<const uint8_t *>(bytes.constData()), frames), 0);
    std::vector<QByteArray> out(planes);
    // Each plane gets its own buffer of capacity frames. bytesPerPacket already covers all
    // channels when the output is interleaved, and then there is just one plane.
    std::vector<QByteArray> chunk(planes, QByteArray(qsizetype(capacity) * to.bytesPerPacket, '\0'));
    std::vector<uint8_t *> pointers(planes);
    for (;;) {
        for (uint32_t p = 0; p < planes; ++p)
            pointers[p] = reinterpret_cast<uint8_t *>(chunk[p].data());
        const int64_t n = converter.drain(pointers.data(), capacity);
        EXPECT_GE(n, 0);
        // Zero means drained. A negative result has already failed the expectation above and must
        // also end the loop, or it would be used as a size.
        if (n <= 0)
            break;
        for (uint32_t p = 0; p < planes; ++p)
            out[p].append(chunk[p].constData(), qsizetype(n * to.bytesPerPacket));
    }
    // Planes are joined in channel order, the layout in which convertAll hands planar input over,
    // so a result can be fed straight into the converter for the way back.
    QByteArray all;
    for (const QByteArray &plane : out)
        all.append(plane);
    return all;
}

// containerBytes is the space one sample takes, which may exceed its bits: 24 bits in 4 bytes is a
// valid layout, and the flags then say at which end the value sits.
AudioStreamBasicDescription pcm(uint32_t channels, uint32_t bits, uint32_t containerBytes, uint32_t flags)
{
    AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.formatID = platform::kAudioFormatLinearPCM;
    format.formatFlags = flags;
    const bool planar = flags & platform::kAudioFormatFlagIsNonInterleaved;
    format.bytesPerPacket = containerBytes * (planar ? 1 : channels);
    format.bytesPerFrame = format.bytesPerPacket;
    format.framesPerPacket = 1;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = bits;
    return format;
}

// Leaving out both kSigned and kFloat describes unsigned integers.
constexpr uint32_t kSigned = platform::kAudioFormatFlagIsSignedInteger;
constexpr uint32_t kFloat = platform::kAudioFormatFlagIsFloat;
constexpr uint32_t kBig = platform::kAudioFormatFlagIsBigEndian;
constexpr uint32_t kHigh = platform::kAudioFormatFlagIsAlignedHigh;
constexpr uint32_t kPlanar = platform::kAudioFormatFlagIsNonInterleaved;
constexpr uint32_t kPacked = platform::kAudioFormatFlagIsPacked;

} // namespace

TEST(KVRAudioConverter, WritesAndReadsEveryLinearPcmLayoutExactly)
{
    struct Case {
        const char *name;
        AudioStreamBasicDescription format;
        QByteArray first; // the bytes of the first sample, 0x1234 as 16 bits
    };
    // The integer cases widen 0x1234 with zero bits below it, so 24 bits hold 0x123400, stored low
    // byte first unless kBig is set. Unsigned output adds the midpoint: 0x1234 + 0x8000 = 0x9234.
    // Float output divides by 32768: 4660 / 32768 is about 0.1422.
    const Case cases[] = {
        {"16-bit big-endian", pcm(2, 16, 2, kSigned | kBig | kPacked), QByteArray("\x12\x34", 2)},
        {"24-bit in 3 bytes", pcm(2, 24, 3, kSigned | kPacked), QByteArray("\x00\x34\x12", 3)},
        {"24-bit in 3 bytes big-endian", pcm(2, 24, 3, kSigned | kBig | kPacked), QByteArray("\x12\x34\x00", 3)},
        {"24-bit in 4 bytes aligned high", pcm(2, 24, 4, kSigned | kHigh), QByteArray("\x00\x00\x34\x12", 4)},
        {"24-bit in 4 bytes aligned low", pcm(2, 24, 4, kSigned), QByteArray("\x00\x34\x12\x00", 4)},
        {"32-bit", pcm(2, 32, 4, kSigned | kPacked), QByteArray("\x00\x00\x34\x12", 4)},
        {"32-bit big-endian", pcm(2, 32, 4, kSigned | kBig | kPacked), QByteArray("\x12\x34\x00\x00", 4)},
        {"32-bit float big-endian", pcm(2, 32, 4, kFloat | kBig | kPacked), QByteArray("\x3e\x11\xa0\x00", 4)},
        {"64-bit float", pcm(2, 64, 8, kFloat | kPacked), QByteArray("\x00\x00\x00\x00\x00\x34\xc2\x3f", 8)},
        {"16-bit not interleaved", pcm(2, 16, 2, kSigned | kPacked | kPlanar), QByteArray("\x34\x12", 2)},
        {"24-bit in 3 bytes not interleaved", pcm(2, 24, 3, kSigned | kPacked | kPlanar), QByteArray("\x00\x34\x12", 3)},
        {"16-bit unsigned", pcm(2, 16, 2, kPacked), QByteArray("\x34\x92", 2)},
    };
    const AudioStreamBasicDescription s16 = integerFormat(48000, 2);
    // The first sample is the pattern whose bytes are checked; the next two are the extremes of
    // the range, which would expose clipping or a scale that differs between the two directions.
    std::vector<int16_t> samples = ramp(1000, 2, 0);
    samples[0] = 0x1234;
    samples[1] = -32768;
    samples[2] = 32767;
    const QByteArray original = int16Bytes(samples);
    for (const Case &c : cases) {
        auto out = makeConverter(s16, c.format);
        auto back = makeConverter(c.format, s16);
        ASSERT_TRUE(out && back) << c.name;
        const QByteArray converted = convertAll(*out, original, 1000);
        // For planar output bytesPerPacket covers one channel, hence the plane count: 16-bit
        // planar stereo gives 1000 * 2 * 2 = 4000 bytes.
        ASSERT_EQ(converted.size(), qsizetype(1000) * c.format.bytesPerPacket * KVRAudioConverter::planeCount(c.format))
            << c.name;
        EXPECT_EQ(converted.left(c.first.size()).toHex(), c.first.toHex()) << c.name;
        // Each layout in the table holds at least 16 bits of precision, so the way back must
        // restore the input bit for bit.
        EXPECT_EQ(convertAll(*back, converted, 1000), original) << c.name;
    }

    // 8-bit: signed, and unsigned with silence at 0x80.
    const std::vector<int16_t> coarse = {0x1200, -0x8000, 0x7f00, 0};
    for (uint32_t flags : {kSigned, 0u}) {
        const AudioStreamBasicDescription eight = pcm(2, 8, 1, flags | kPacked);
        auto out = makeConverter(s16, eight);
        auto back = makeConverter(eight, s16);
        ASSERT_TRUE(out && back);
        const QByteArray bytes = convertAll(*out, int16Bytes(coarse), 2);
        // Signed output keeps the high byte of each sample; unsigned output adds 0x80 to it, so
        // 0x12 becomes 0x92 and 0x80 wraps to 0x00. The low bytes of the input are zero, which is
        // why the way back can be exact.
        EXPECT_EQ(bytes.toHex(), flags ? QByteArray("12807f00") : QByteArray("9200ff80"));
        EXPECT_EQ(int16Samples(convertAll(*back, bytes, 2)), coarse);
    }
}

// Creation must fail with a specific error code for each bad description, whether it is the input
// or the output side.
TEST(KVRAudioConverter, RejectsFormatsItCannotReadOrWrite)
{
    const AudioStreamBasicDescription s16 = integerFormat(48000, 2);
    struct Case {
        const char *name;
        AudioStreamBasicDescription from;
        AudioStreamBasicDescription to;
        int error;
    };
    AudioStreamBasicDescription noChannels = s16;
    noChannels.channelsPerFrame = 0;
    AudioStreamBasicDescription noRate = s16;
    // NaN compares false with everything, so a plain test for a rate of zero or less would let it
    // through.
    noRate.sampleRate = std::nan("");
    AudioStreamBasicDescription oddSize = s16;
    // Three bytes cannot be split evenly between two channels.
    oddSize.bytesPerFrame = oddSize.bytesPerPacket = 3;
    AudioStreamBasicDescription tooManyBits = s16;
    // The frame still has 4 bytes, so each channel has 16 bits of room for the 24 claimed.
    tooManyBits.bitsPerChannel = 24;
    AudioStreamBasicDescription halfFloat = pcm(2, 16, 2, kFloat);
    AudioStreamBasicDescription unknown = s16;
    unknown.formatID = platform::FourCC("zzzz");
    AudioStreamBasicDescription aac = s16;
    aac.formatID = platform::kAudioFormatMPEG4AAC;
    // A compressed format has no fixed packet size or sample width, so these fields are zero and
    // only the frames per packet are known.
    aac.bytesPerPacket = aac.bytesPerFrame = aac.bitsPerChannel = 0;
    aac.framesPerPacket = 1024;
    const Case cases[] = {
        {"no channels", noChannels, s16, AVERROR(EINVAL)},
        {"no sample rate", noRate, s16, AVERROR(EINVAL)},
        {"frames that do not divide into channels", oddSize, s16, AVERROR(EINVAL)},
        {"more bits than bytes", tooManyBits, s16, AVERROR(EINVAL)},
        {"16-bit float", halfFloat, s16, AVERROR(EINVAL)},
        {"unknown format", unknown, s16, AVERROR_DECODER_NOT_FOUND},
        {"compressed output", s16, aac, AVERROR(EINVAL)},
        {"output without channels", s16, noChannels, AVERROR(EINVAL)},
    };
    for (const Case &c : cases) {
        auto converter = KVRAudioConverter::create(c.from, c.to);
        // This has to be fatal, because error() may only be read when there is no converter.
        ASSERT_FALSE(converter) << c.name;
        EXPECT_EQ(converter.error().code(), c.error) << c.name;
    }

    // A decoder configuration only applies to compressed input.
    auto pcmConverter = makeConverter(s16, integerFormat(44100, 2));
    EXPECT_EQ(pcmConverter->setDecompressionMagicCookie(QByteArray("x")), AVERROR(ENOSYS));
    // Zero frames are accepted even with a null pointer.
    EXPECT_EQ(pcmConverter->fillFromBytes(nullptr, 0), 0);
    auto aacConverter = makeConverter(aac, s16);
    // A frame count alone does not say how long a compressed packet is, so this way of handing in
    // data is refused for compressed input.
    EXPECT_EQ(aacConverter->fillFromBytes(reinterpret_cast<const uint8_t *>("abcd"), 1), AVERROR(EINVAL));
}

// The total output must stay within one frame of the ideal after every chunk. Rounding each chunk
// separately would drift, and holding back frames for the filter's delay would fail at the first
// step.
TEST(KVRAudioConverter, ResamplesCountExactlyAtEveryStep)
{
    struct Case {
        double from;
        double to;
        uint32_t chunk;
    };
    const Case cases[] = {
        {44100, 48000, 1024}, {48000, 44100, 1602}, {32000, 48000, 1000}, {96000, 48000, 4000},
        {22050, 48000, 512},  {8000, 48000, 160},   {48000, 8000, 960},   {44100, 48000, 10000},
    };
    for (const Case &c : cases) {
        // One converter serves all 60 steps, so the fractional position has to carry over from
        // chunk to chunk.
        auto converter = makeConverter(integerFormat(c.from, 1), integerFormat(c.to, 1));
        ASSERT_TRUE(converter);
        const std::vector<int16_t> input = sine(c.chunk, 1, c.from, 440);
        uint64_t in = 0, out = 0;
        for (int step = 0; step < 60; ++step) {
            out += uint64_t(convertAll(*converter, int16Bytes(input), c.chunk).size() / 2);
            in += c.chunk;
            // For 44100 to 48000 in chunks of 1024 the ideal is about 1114.6 frames after the
            // first step and 66873.5 after the sixtieth.
            const double exact = double(in) * c.to / c.from;
            ASSERT_LE(std::abs(double(out) - exact), 1.0)
                << c.from << " -> " << c.to << " in " << c.chunk << ", step " << step;
        }
    }
}

TEST(KVRAudioConverter, DrainsInAnyCapacityWithTheSameResult)
{
    const AudioStreamBasicDescription from = integerFormat(44100, 2);
    const AudioStreamBasicDescription to = pcm(2, 24, 3, kSigned | kPacked); // written through the packing step
    const QByteArray input = int16Bytes(sine(5000, 2, 44100, 997));
    auto whole = makeConverter(from, to);
    auto pieces = makeConverter(from, to);
    const QByteArray expected = convertAll(*whole, input, 5000);
    // The 5000 input frames become about 5442, so a capacity of 333 takes at least 17 drains. A
    // frame lost or repeated where two drains meet would break the equality.
    EXPECT_EQ(convertAll(*pieces, input, 5000, 333), expected);
}

// Both sides run at the same rate and a single frame is converted, so only the channel mapping
// affects the result. Stereo to mono averages: (1000 + 3000) / 2 = 2000, where a plain sum would
// give 4000.
TEST(KVRAudioConverter, MapsChannelCountsThatDiffer)
{
    struct Case {
        const char *name;
        uint32_t in;
        uint32_t out;
        std::vector<int16_t> frame;
        std::vector<int16_t> expected;
    };
    const Case cases[] = {
        {"mono to both channels of stereo", 1, 2, {1000}, {1000, 1000}},
        {"mono to the first two of four", 1, 4, {1000}, {1000, 1000, 0, 0}},
        {"stereo to mono, half each", 2, 1, {1000, 3000}, {2000}},
        {"four to stereo keeps the first pair", 4, 2, {100, 200, 300, 400}, {100, 200}},
        {"stereo to four leaves the rest silent", 2, 4, {100, 200}, {100, 200, 0, 0}},
    };
    for (const Case &c : cases) {
        auto converter = makeConverter(integerFormat(48000, c.in), integerFormat(48000, c.out));
        ASSERT_TRUE(converter) << c.name;
        EXPECT_EQ(int16Samples(convertAll(*converter, int16Bytes(c.frame), 1)), c.expected) << c.name;
    }
}

TEST(KVRAudioConverter, ResetForgetsEverythingHandedIn)
{
    // The rates differ so that a resampler with a memory of past input is involved.
    auto converter = makeConverter(integerFormat(44100, 1), integerFormat(48000, 1));
    const std::vector<int16_t> loud(1000, 20000);
    // The loud frames are handed in but not drained, so both pending output and filter history are
    // there for reset to clear.
    EXPECT_EQ(converter->fillFromBytes(reinterpret_cast<const uint8_t *>(loud.data()), 1000), 0);
    converter->reset();
    const std::vector<int16_t> silent(1000, 0);
    const std::vector<int16_t> out = int16Samples(convertAll(*converter, int16Bytes(silent), 1000));
    // Without this check an empty output would pass the loop below unseen.
    ASSERT_FALSE(out.empty());
    for (int16_t sample : out)
        ASSERT_EQ(sample, 0);
}

TEST(KVRAudioMixer, RoutesEachInputChannelWithTheProductOfItsLevels)
{
    // Two input channels, two output channels.
    KVRAudioMixer mixer(2, 2);
    // Two inputs and two outputs need (2 + 1) * (2 + 1) = 9 levels: a row per input with its cross
    // levels and volume, then the output volumes and the master. They start at zero, so a new
    // mixer is silent.
    EXPECT_EQ(mixer.levels(), std::vector<float>(9, 0.0f));
    // A list of the wrong length is refused.
    EXPECT_FALSE(mixer.setLevels(std::vector<float>(8, 1.0f)));
    // rows: input 0 -> out 0 (cross 1, volume 0.5); input 1 -> out 0 and out 1 (volume 1);
    // output volumes 1 and 0.25; master 2.
    EXPECT_TRUE(mixer.setLevels({1, 0, 0.5f, 1, 1, 1, 1, 0.25f, 2}));
    const float a[3] = {0.25f, -0.5f, 0.125f};
    const float b[3] = {0.5f, 0.25f, -1.0f};
    // These start uninitialised, so render has to overwrite its outputs and not add to them.
    float left[3], right[3];
    const float *inputs[2] = {a, b};
    float *outputs[2] = {left, right};
    mixer.render(inputs, outputs, 3);
    for (int t = 0; t < 3; ++t) {
        // The inputs and levels are sums of powers of two, so exact comparison is valid. At t = 0
        // left is 2 * (0.125 + 0.5) = 1.25, and at t = 2 it is -1.875: the mixer does not clip to
        // the range -1 to 1.
        EXPECT_EQ(left[t], 2 * (0.5f * a[t] + b[t]));
        EXPECT_EQ(right[t], 2 * 0.25f * b[t]);
    }
    // A missing input is silent.
    const float *onlySecond[2] = {nullptr, b};
    mixer.render(onlySecond, outputs, 3);
    // Only the second input contributes: 2 * 0.5 = 1. Adding to the earlier result would give
    // 2.25.
    EXPECT_EQ(left[0], 2 * b[0]);
}
