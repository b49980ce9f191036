/*
 * Drives a KVRAudioEngine from outside and checks the bytes its output callback delivers. A test
 * sets the output format, adds inputs, starts the engine, optionally sets a sync time, then pushes
 * sample buffers to input indexes; results are compared as soon as processBuffer returns. Audio
 * takes one of three routes, passed through, converted, or converted and mixed, and the expected
 * sample counts and values depend on which one the inputs lead to. Ramps check sample-exact
 * results, while sines and demuxed AAC fixtures check length, phase and level within tolerances.
 */
#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "TestSupport.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>

using namespace audiotest;
using platform::AudioStreamBasicDescription;
using platform::MediaTime;

namespace {

// An engine with the output format and the collector as its output.
struct EngineUnderTest {
    KVRAudioEngine engine;
    OutputCollector output;

    explicit EngineUnderTest(const AudioStreamBasicDescription &outputFormat)
    {
        engine.setOutputFormat(outputFormat);
        // The lambda holds this object's address, so the struct must stay where it was built; a
        // copy or move would leave the callback writing to the old place. Assigning a fresh value
        // to output is fine, as the callback looks the member up at each call.
        engine.setOutputCallback([this](const uint8_t *data, uint32_t size) { output(data, size); });
    }
};

// Sample buffers of every packet of the file's first audio stream, and that
// stream's description (format ID, rate, channels, frames per packet) and
// decoder configuration.
struct DemuxedAudio {
    std::shared_ptr<const platform::FormatDescription> format;
    std::vector<std::shared_ptr<platform::SampleBuffer>> buffers;
    MediaTime duration;
};

// If the file cannot be opened or has no audio stream, format stays null, which is what callers
// assert on. The format ID is set to AAC whatever the codec, so this helper suits AAC files only.
DemuxedAudio demuxAudio(const QString &path)
{
    DemuxedAudio result;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return result;
    // Reads ahead in the file so that the codec parameters used below, such as frame size and
    // channel layout, are filled in even where the container's header lacks them.
    avformat_find_stream_info(input, nullptr);
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVStream *stream = input->streams[index];
        const AVCodecParameters *parameters = stream->codecpar;
        AudioStreamBasicDescription description;
        description.sampleRate = parameters->sample_rate;
        description.formatID = platform::kAudioFormatMPEG4AAC;
        // A frame size of 0 means libavformat does not know it; 1024 is the usual frame count of
        // an AAC packet.
        description.framesPerPacket = parameters->frame_size > 0 ? uint32_t(parameters->frame_size) : 1024;
        description.channelsPerFrame = uint32_t(parameters->ch_layout.nb_channels);
        // QByteArray copies the bytes here, so the decoder configuration outlives the input
        // context that owns extradata.
        const QByteArray cookie(reinterpret_cast<const char *>(parameters->extradata), parameters->extradata_size);
        result.format = platform::FormatDescription::createAudio(description, cookie);
        // Uses just the denominator of the time base, so it holds for time bases of the form 1/n.
        // The packet times below are built the same way.
        result.duration = MediaTime(stream->duration, stream->time_base.den);

        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            // Packets of other streams are passed over, but they still reach the unref below,
            // since av_read_frame hands out a new reference each time.
            if (packet->stream_index == index) {
                // The block has to keep the packet's data alive by itself: the packet is
                // unreferenced a few lines down, while the sample buffers are used long after this
                // function returns.
                const platform::BlockBuffer block = platform::BlockBuffer::referencingPacket(*packet);
                // Each sample buffer holds a single packet that starts at offset 0 and spans the
                // whole block.
                platform::SampleBuffer::PacketDescription description{0, 0, uint32_t(packet->size)};
                result.buffers.push_back(platform::SampleBuffer::createAudio(
                    block, result.format, 1, MediaTime(packet->pts, stream->time_base.den), {description}));
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    // Frees the streams and their codec parameters too, so nothing in the result may point into
    // them.
    avformat_close_input(&input);
    return result;
}

// Serves in two roles: as an input description that comes with a decoder configuration, and as an
// output format that start() must refuse.
AudioStreamBasicDescription aacFormat()
{
    AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.formatID = platform::kAudioFormatMPEG4AAC;
    format.framesPerPacket = 1024;
    format.channelsPerFrame = 2;
    return format;
}

} // namespace

// --- The choice of path ---

TEST(KVRAudioEngine, BuildsTheMixerOnlyWhenSomethingNeedsMixing)
{
    struct Case {
        const char *name;
        int inputs;
        double inputVolume;
        double outputVolume;
        bool varispeed;
        // The expected answer: whether start() builds a mixer.
        bool mixer;
    };
    // The direct path takes at most one input, and needs both volumes at exactly 1.0 and varispeed
    // off. One deviation is enough for the mixer. An input volume of 3.0 is limited to 2.0, which
    // still differs from 1.0.
    const Case cases[] = {
        {"one input at 1.0", 1, 1.0, 1.0, false, false},
        {"no input", 0, 1.0, 1.0, false, false},
        {"two inputs", 2, 1.0, 1.0, false, true},
        {"input volume 0.5", 1, 0.5, 1.0, false, true},
        {"input volume above the range", 1, 3.0, 1.0, false, true},
        {"output volume 0.8", 1, 1.0, 0.8, false, true},
        {"varispeed", 1, 1.0, 1.0, true, true},
    };
    const AudioStreamBasicDescription format = integerFormat(48000, 2);
    for (const Case &c : cases) {
        KVRAudioEngine engine;
        engine.setOutputFormat(format);
        for (int i = 0; i < c.inputs; ++i)
            engine.addInputWithAudioStreamBasicDescription(format, c.inputVolume, 0);
        // Output volume and varispeed are set before start(), because the choice of path is
        // checked right after it.
        engine.setOutputVolume(c.outputVolume);
        engine.setEnableVarispeed(c.varispeed);
        EXPECT_TRUE(engine.start()) << c.name;
        // The decision and the object must agree: a mixer exists exactly when shouldUseGraph()
        // says so.
        EXPECT_EQ(engine.shouldUseGraph(), c.mixer) << c.name;
        EXPECT_EQ(engine.mixer() != nullptr, c.mixer) << c.name;
    }
}

// The limits apply in the setters and while adding inputs, so the engine need not be started.
// Volumes are held to 0.0 to 2.0 and the varispeed rate to 0.25 to 4.0; values outside move to the
// nearer end rather than being refused.
TEST(KVRAudioEngine, KeepsVolumesAndRatesWithinTheirRanges)
{
    KVRAudioEngine engine;
    EXPECT_EQ(engine.engineMode(), KVRAudioEngine::kEngineModePull);
    EXPECT_EQ(engine.outputVolume(), 1.0);
    // The default sync time is zero, expressed at a rate of 48000.
    EXPECT_EQ(engine.syncTime(), MediaTime(0, 48000));
    engine.setOutputVolume(5.0);
    EXPECT_EQ(engine.outputVolume(), 2.0);
    engine.setOutputVolume(-1.0);
    EXPECT_EQ(engine.outputVolume(), 0.0);

    engine.setVarispeed(2.0);
    EXPECT_EQ(engine.varispeed(), 1.0) << "ignored while varispeed is off";
    engine.setEnableVarispeed(true);
    engine.setVarispeed(10.0);
    EXPECT_EQ(engine.varispeed(), 4.0);
    engine.setVarispeed(0.1);
    EXPECT_EQ(engine.varispeed(), 0.25);

    const AudioStreamBasicDescription format = integerFormat(48000, 2);
    engine.addInputWithAudioStreamBasicDescription(format, 2.5, 0);
    engine.addInputWithAudioStreamBasicDescription(integerFormat(48000, 1), -1, 0);
    EXPECT_EQ(engine.inputs()[0]->volume(), 2.0);
    EXPECT_EQ(engine.inputs()[1]->volume(), 0.0);
    // The sum over the inputs: 2 channels of the stereo one and 1 of the mono one.
    EXPECT_EQ(engine.numberOfInputChannels(), 3u);
}

// Without an explicit offset, an input starts where the channels of the earlier inputs end: the
// stereo input takes 0 and 1, the mono one 2, and the next stereo one starts at 3. An explicit
// offset overrides this, so the fourth input goes to 0 instead of 5.
TEST(KVRAudioEngine, SuccessiveInputsFillSuccessiveOutputChannels)
{
    KVRAudioEngine engine;
    const auto mono = platform::FormatDescription::createAudio(integerFormat(48000, 1));
    const auto stereo = platform::FormatDescription::createAudio(integerFormat(48000, 2));
    engine.addInputWithFormatDescription(stereo, 1.0);
    engine.addInputWithFormatDescription(mono, 1.0);
    engine.addInputWithFormatDescription(stereo, 1.0);
    engine.addInputWithFormatDescription(mono, 1.0, 0);
    ASSERT_EQ(engine.inputs().size(), 4u);
    EXPECT_EQ(engine.inputs()[0]->outputChannelOffset(), 0u);
    EXPECT_EQ(engine.inputs()[1]->outputChannelOffset(), 2u);
    EXPECT_EQ(engine.inputs()[2]->outputChannelOffset(), 3u);
    EXPECT_EQ(engine.inputs()[3]->outputChannelOffset(), 0u);

    // The decoder configuration comes with AAC descriptions.
    const QByteArray cookie("\x11\x90", 2);
    engine.addInputWithFormatDescription(platform::FormatDescription::createAudio(aacFormat(), cookie), 1.0);
    EXPECT_EQ(engine.inputs().back()->magicCookie(), cookie);
}

// --- Pass-through and conversion ---

TEST(KVRAudioEngine, PassesOneInputInTheOutputFormatThroughUnchanged)
{
    // At 4 bytes per frame the 10000 frames are delivered as 4096, 4096 and 1808 frames. Input and
    // output use the same format object, which together with volume 1.0 leads to the direct path.
    const AudioStreamBasicDescription format = integerFormat(48000, 2);
    EngineUnderTest t(format);
    t.engine.addInputWithAudioStreamBasicDescription(format, 1.0, 0);
    ASSERT_TRUE(t.engine.start());
    ASSERT_FALSE(t.engine.shouldUseGraph());

    // 10000 frames: more than one slice, and an odd count.
    const QByteArray bytes = int16Bytes(ramp(10000, 2));
    const auto buffer = pcmBuffer(format, bytes);
    t.engine.processBuffer(*buffer, 0, false);
    EXPECT_EQ(t.output.bytes, bytes);
    // Straight from the sample buffer's memory, in slices of at most 4096 frames.
    ASSERT_EQ(t.output.callSizes, (std::vector<uint32_t>{4096 * 4, 4096 * 4, 1808 * 4}));
    // Equal addresses show that the first slice is delivered without a copy.
    EXPECT_EQ(t.output.callPointers.front(), buffer->dataBuffer().data());

    // Raw bytes, as the compositor hands them.
    t.output = {};
    // This entry point takes a frame count rather than a byte count, and neither a time nor a
    // format; the bytes are read in the input's own format.
    t.engine.processAudioBuffer(bytes.constData(), 10000, 0);
    EXPECT_EQ(t.output.bytes, bytes);
}

TEST(KVRAudioEngine, ConvertsSixteenBit44100To48000WithinOneFrameOfTheExactLength)
{
    const AudioStreamBasicDescription output = integerFormat(48000, 2);
    EngineUnderTest t(output);
    t.engine.addInputWithAudioStreamBasicDescription(integerFormat(44100, 2), 1.0, 0);
    ASSERT_TRUE(t.engine.start());
    ASSERT_FALSE(t.engine.shouldUseGraph());

    // 2 s of a 1 kHz tone in buffers of 1000 frames (the last one shorter).
    const std::vector<int16_t> tone = sine(88200, 2, 44100, 1000);
    uint32_t handedIn = 0;
    for (uint32_t frame = 0; frame < 88200; frame += 1000) {
        // 88 buffers of 1000 frames leave 200 for the last one. Indexes into the tone are doubled
        // because its samples are interleaved stereo.
        const uint32_t frames = std::min(1000u, 88200 - frame);
        const std::vector<int16_t> piece(tone.begin() + frame * 2, tone.begin() + (frame + frames) * 2);
        // The times start at 0, which is also the default sync time, so alignment neither adds nor
        // drops frames here.
        t.engine.processBuffer(*pcmBuffer(integerFormat(44100, 2), int16Bytes(piece), MediaTime(frame, 44100)), 0, true);
        handedIn += frames;
        // At every step, not only at the end, the output keeps up.
        const double exact = handedIn * 48000.0 / 44100.0;
        // After the first 1000 frames the exact length is 1088.4, so 1088 or 1089 frames pass. A
        // resampler that held back more than a frame between calls would fail here even if it
        // caught up at the end.
        ASSERT_LE(std::abs(t.output.bytes.size() / 4 - exact), 1.0) << "after " << handedIn << " frames";
    }
    EXPECT_LE(std::abs(t.output.bytes.size() / 4 - 96000.0), 1.0);

    // Still a 1 kHz tone at full level on both channels: 4000 sign changes in 2 s.
    const std::vector<int16_t> converted = int16Samples(t.output.bytes);
    EXPECT_NEAR(zeroCrossings(converted, 2, 0), 4000, 2);
    EXPECT_NEAR(zeroCrossings(converted, 2, 1), 4000, 2);
    int16_t peak = 0;
    for (int16_t sample : converted)
        peak = std::max<int16_t>(peak, int16_t(std::abs(sample)));
    // Lost level or overshoot from the resampling filter would show here; the tolerance is 1.25 %
    // of the expected peak.
    EXPECT_NEAR(peak, 16000, 200);
}

TEST(KVRAudioEngine, DecodesAacFromAnM4aFileToTheFileDurationWithinOnePacket)
{
    const DemuxedAudio aac = demuxAudio(vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.m4a")));
    ASSERT_TRUE(aac.format) << "fixture missing";
    ASSERT_GT(aac.buffers.size(), 10u);

    EngineUnderTest t(integerFormat(48000, 2));
    t.engine.addInputWithFormatDescription(aac.format, 1.0);
    // Shows that the configuration found by the demuxer reached the input through the format
    // description, from which the engine has to set up its decoder.
    ASSERT_FALSE(t.engine.inputs().front()->magicCookie().isEmpty());
    ASSERT_TRUE(t.engine.start());
    // The scale of 1 differs from the output rate on purpose or not without effect: zero is the
    // same instant in every scale, so decoding is aligned to the start of the file.
    t.engine.setSyncTime(MediaTime(0, 1));
    for (const auto &buffer : aac.buffers)
        t.engine.processBuffer(*buffer, 0, true);

    const int64_t frames = t.output.bytes.size() / 4;
    // Brings the file's time scale to output frames, so that both lengths can be compared: 2 s are
    // 96000 frames.
    const int64_t duration = aac.duration.convertScale(48000).value();
    EXPECT_EQ(duration, 96000);
    EXPECT_LE(std::abs(frames - duration), 1024) << frames << " frames";

    // The file's 1 kHz tone, decoded: 2 sign changes per millisecond, at the
    // level of the generator's mono sine spread over two channels (4096 at -3 dB).
    const std::vector<int16_t> decoded = int16Samples(t.output.bytes);
    // 48 frames are one millisecond, so 96000 frames give 4000 sign changes; 40 allows 1 % for the
    // edges of the coded tone.
    EXPECT_NEAR(zeroCrossings(decoded, 2, 0), 2.0 * frames / 48, 40);
    // The peak past the first packet: the tone starts abruptly at the file's
    // first sample, and the codec rings there for a moment.
    int16_t peak = 0, onsetPeak = 0;
    // Indexes count interleaved samples, so the first packet of 1024 frames covers the indexes
    // below 2048.
    for (size_t i = 0; i < decoded.size(); ++i) {
        int16_t &which = i < 2 * 1024 ? onsetPeak : peak;
        which = std::max<int16_t>(which, int16_t(std::abs(decoded[i])));
    }
    // 4096 lowered by 3 dB is about 2900. The margin of 300 leaves room for coding loss but would
    // catch a wrong downmix or upmix gain of 3 dB.
    EXPECT_NEAR(peak, 2900, 300);
    EXPECT_GT(onsetPeak, 2000) << "the tone is heard from the start";
}

// AAC files whose 1 kHz sine (amplitude 0.5) starts at their first sample,
// decoded from a sync time on: where the sine lands, and whether the first
// packet after the sync time plays at full level. ADTS cannot say how much
// priming its first packet holds (the encoder's 1024 frames), so there the
// sine plays that much after the file's start.
TEST(KVRAudioEngine, PlacesTheFirstSamplesOfAacFilesAtTheirTimeWithoutLosingAny)
{
    struct Case {
        const char *file;
        // The sync time in frames at 48 kHz; output frame 0 must then play this frame of the file.
        int64_t syncFrame;
        int64_t late; // frames by which the sine follows the file's time
    };
    const Case cases[] = {
        {"aac_sine_from_start.m4a", 0, 0},
        {"aac_sine_from_start.mov", 0, 0},
        {"aac_sine_from_start.m4a", 700, 0},      // within the first packet
        {"aac_sine_from_start.m4a", 24300, 0},    // mid-file, between packets
        {"aac_sine_from_start.aac", 0, 1024},
    };
    constexpr double kAmplitude = 0.5;
    constexpr double kPeriod = 48; // frames of one cycle at 48 kHz
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " from frame " + std::to_string(c.syncFrame));
        const DemuxedAudio aac = demuxAudio(vantelo::test::fixturePath(QString::fromLatin1(c.file)));
        ASSERT_TRUE(aac.format) << "fixture missing";
        // Float output keeps rounding to 16 bits out of the phase and level measurements.
        EngineUnderTest t(floatFormat(48000, 2));
        t.engine.addInputWithFormatDescription(aac.format, 1.0);
        ASSERT_TRUE(t.engine.start());
        t.engine.setSyncTime(MediaTime(c.syncFrame, 48000));
        for (const auto &buffer : aac.buffers)
            t.engine.processBuffer(*buffer, 0, true);
        const std::vector<float> out = floatSamples(t.output.bytes);
        // Ensures 8192 frames, since the checks below index without bounds tests. The furthest
        // read is frame 1024 + 4095 = 5119, in the ADTS case.
        ASSERT_GT(out.size(), size_t(2 * 8192));
        // The left channel; frame j plays the file's time syncFrame + j.
        auto left = [&](int64_t j) { return double(out[size_t(2 * j)]); };
        // The expected sine at output frame j, shifted later by lag. From sync frame 700, frame 0
        // lies 700 / 48 = 14.58 cycles into the sine. Times before the sine's start count as
        // silence. The inner t is a time and hides the engine fixture of that name.
        auto ideal = [&](int64_t j, int64_t lag) {
            const double t = double(c.syncFrame + j - c.late - lag);
            return t < 0 ? 0.0 : kAmplitude * std::sin(2 * M_PI * t / kPeriod);
        };

        // The sine is there from where it belongs: its first frames above
        // a fifth of its amplitude come within a few frames.
        const int64_t start = std::max<int64_t>(0, c.late - c.syncFrame);
        // The value -1 stands for no onset found. As start is at least 0, silence throughout then
        // fails the first of the two checks below. Start itself is 1024 for the ADTS case and 0
        // for the others.
        int64_t onset = -1;
        for (int64_t j = 0; j < 4096 && onset < 0; ++j)
            if (std::abs(left(j)) > kAmplitude / 5)
                onset = j;
        EXPECT_GE(onset, start);
        // A sine from zero passes a fifth of its amplitude at its second frame, since the sine of
        // 2π · 2 / 48 is 0.26. The limit of 8 therefore leaves a few frames for what the codec
        // does to the attack.
        EXPECT_LE(onset, start + 8) << "sound begins late";

        // In phase: the lag of best match within half a cycle is 0.
        int64_t bestLag = 0;
        // Far below any sum that can occur, so the first lag tried is taken in any case.
        double best = -1e9;
        // The lags from -24 to 24 span one full cycle, so each phase shift is tried. A shift by a
        // whole cycle of 48 frames looks the same to this test; the onset check above is what
        // rules it out.
        for (int64_t lag = -24; lag <= 24; ++lag) {
            // The sum leaves out the first 1024 frames, where the attack may disturb the wave. The
            // 3072 frames it covers are exactly 64 cycles, so sums for different lags can be
            // compared fairly.
            double sum = 0;
            for (int64_t j = start + 1024; j < start + 4096; ++j)
                sum += left(j) * ideal(j, lag);
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        EXPECT_LE(std::abs(bestLag), 1) << "sound out of place by " << bestLag << " frames";

        // The first packet's worth of sound after the start plays at the
        // sine's level (RMS 0.354), not faded in by a cold decoder.
        double power = 0;
        for (int64_t j = start; j < start + 1024; ++j)
            power += left(j) * left(j);
        // If half of these frames were silent, the RMS would fall from 0.354 to 0.25, well outside
        // the tolerance.
        EXPECT_NEAR(std::sqrt(power / 1024), kAmplitude / std::sqrt(2.0), 0.02);
    }
}

TEST(KVRAudioEngine, PlaysAMonoInputOnTheFirstTwoChannelsWithoutMixer)
{
    EngineUnderTest t(integerFormat(48000, 2));
    t.engine.addInputWithAudioStreamBasicDescription(integerFormat(48000, 1), 1.0, 0);
    ASSERT_TRUE(t.engine.start());
    // A difference in channel count alone does not call for the mixer: the converter turns mono
    // into stereo by copying the one channel to both. With a mixer, the input would be heard on
    // its own output channel alone.
    ASSERT_FALSE(t.engine.shouldUseGraph());
    const std::vector<int16_t> mono = ramp(1000, 1, -500);
    t.engine.processBuffer(*pcmBuffer(integerFormat(48000, 1), int16Bytes(mono)), 0, false);
    const std::vector<int16_t> stereo = int16Samples(t.output.bytes);
    ASSERT_EQ(stereo.size(), 2000u);
    for (size_t f = 0; f < 1000; ++f) {
        ASSERT_EQ(stereo[2 * f], mono[f]) << f;
        ASSERT_EQ(stereo[2 * f + 1], mono[f]) << f;
    }
}

// --- Mixing ---

TEST(KVRAudioEngine, TwoMonoTracksLandOnOutputChannelsZeroAndOne)
{
    const AudioStreamBasicDescription mono = integerFormat(48000, 1);
    EngineUnderTest t(integerFormat(48000, 2));
    // No offset is given, so the first track takes channel 0 and the second channel 1. Two inputs
    // are enough to require the mixer.
    t.engine.addInputWithFormatDescription(platform::FormatDescription::createAudio(mono), 1.0);
    t.engine.addInputWithFormatDescription(platform::FormatDescription::createAudio(mono), 1.0);
    ASSERT_TRUE(t.engine.start());
    ASSERT_TRUE(t.engine.shouldUseGraph());

    const std::vector<int16_t> left = ramp(5000, 1, 1);
    const std::vector<int16_t> right = ramp(5000, 1, -20000);
    t.engine.processBuffer(*pcmBuffer(mono, int16Bytes(left)), 0, false);
    // The mixer renders no further than the input that holds least, so the first track's 5000
    // frames wait until the second track's arrive.
    EXPECT_TRUE(t.output.bytes.isEmpty()) << "the second track has nothing yet";
    t.engine.processBuffer(*pcmBuffer(mono, int16Bytes(right)), 1, false);

    const std::vector<int16_t> out = int16Samples(t.output.bytes);
    ASSERT_EQ(out.size(), 10000u);
    for (size_t f = 0; f < 5000; ++f) {
        ASSERT_EQ(out[2 * f], left[f]) << f;
        ASSERT_EQ(out[2 * f + 1], right[f]) << f;
    }
    // The 5000 frames exceed one slice, so a limit that was not applied on the mixer path would
    // show here; a frame is 4 bytes.
    for (uint32_t size : t.output.callSizes)
        EXPECT_LE(size, KVRAudioEngine::kMaximumFramesPerSlice * 4);
}

TEST(KVRAudioEngine, AStereoTrackAfterAnotherIsNotHeardOnAStereoOutput)
{
    const AudioStreamBasicDescription stereo = integerFormat(48000, 2);
    EngineUnderTest t(stereo);
    t.engine.addInputWithFormatDescription(platform::FormatDescription::createAudio(stereo), 1.0);
    // The second track starts at channel 2, right after the first one's two channels, and the
    // output has no channel 2 or 3 to play it on.
    t.engine.addInputWithFormatDescription(platform::FormatDescription::createAudio(stereo), 1.0);
    ASSERT_TRUE(t.engine.start());
    const std::vector<int16_t> first = ramp(1000, 2, 7);
    t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(first)), 0, false);
    // The unheard track must be fed all the same, because the mixer waits for every input that was
    // set up at start.
    t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(ramp(1000, 2, 9000))), 1, false);
    EXPECT_EQ(int16Samples(t.output.bytes), first);
}

TEST(KVRAudioEngine, VolumesScaleSamplesExactly)
{
    // Float output, so that every product is exact.
    const AudioStreamBasicDescription stereo = floatFormat(48000, 2);
    std::vector<float> a(2000), b(2000);
    // Dividing by powers of two gives values that floats hold exactly, and the gains used are
    // powers of two as well. The samples stay within ±0.25, so even the loudest sum does not reach
    // full scale.
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = float(i) / 4096.0f - 0.25f;
        b[i] = 0.125f - float(i) / 8192.0f;
    }

    struct Case {
        const char *name;
        double volumeA;
        double volumeB; // < 0: one input only
        double outputVolume;
        // The gain expected at the output is input volume times output volume: in the last case
        // 0.5 · 0.5 = 0.25 for the first input and 2.0 · 0.5 = 1.0 for the second.
        float gainA;
        float gainB;
    };
    const Case cases[] = {
        {"one input at 0.5", 0.5, -1, 1.0, 0.5f, 0.0f},
        {"output volume 0.5", 1.0, -1, 0.5, 0.5f, 0.0f},
        {"two inputs at 1.0 and 0.5 on the same channels", 1.0, 0.5, 1.0, 1.0f, 0.5f},
        {"two inputs at 0.5 and 2.0 with output volume 0.5", 0.5, 2.0, 0.5, 0.25f, 1.0f},
    };
    for (const Case &c : cases) {
        EngineUnderTest t(stereo);
        t.engine.addInputWithAudioStreamBasicDescription(stereo, c.volumeA, 0);
        // The offset of 0 is given explicitly, so both inputs land on the same channels and are
        // added up.
        if (c.volumeB >= 0)
            t.engine.addInputWithAudioStreamBasicDescription(stereo, c.volumeB, 0);
        t.engine.setOutputVolume(c.outputVolume);
        ASSERT_TRUE(t.engine.start()) << c.name;
        t.engine.processBuffer(*pcmBuffer(stereo, floatBytes(a)), 0, false);
        if (c.volumeB >= 0)
            t.engine.processBuffer(*pcmBuffer(stereo, floatBytes(b)), 1, false);
        const std::vector<float> out = floatSamples(t.output.bytes);
        ASSERT_EQ(out.size(), a.size()) << c.name;
        for (size_t i = 0; i < a.size(); ++i)
            ASSERT_EQ(out[i], c.gainA * a[i] + (c.volumeB >= 0 ? c.gainB * b[i] : 0.0f)) << c.name << " sample " << i;
    }

    // 16-bit even samples halve exactly too.
    const AudioStreamBasicDescription int16Stereo = integerFormat(48000, 2);
    EngineUnderTest t(int16Stereo);
    t.engine.addInputWithAudioStreamBasicDescription(int16Stereo, 0.5, 0);
    ASSERT_TRUE(t.engine.start());
    std::vector<int16_t> even = ramp(3000, 2, -3000);
    // Doubling makes each sample even, so a volume of 0.5 leaves no fraction for the 16-bit output
    // stage to round.
    for (int16_t &sample : even)
        sample = int16_t(sample * 2);
    t.engine.processBuffer(*pcmBuffer(int16Stereo, int16Bytes(even)), 0, false);
    const std::vector<int16_t> halved = int16Samples(t.output.bytes);
    ASSERT_EQ(halved.size(), even.size());
    for (size_t i = 0; i < even.size(); ++i)
        ASSERT_EQ(halved[i], even[i] / 2) << i;
}

TEST(KVRAudioEngine, AnInputWithAChannelOffsetIsHeardOnItsChannelAlone)
{
    // One mono input at offset 1: output channel 1 carries it, channel 0 is silent.
    const AudioStreamBasicDescription mono = integerFormat(48000, 1);
    EngineUnderTest t(integerFormat(48000, 2));
    // Either the volume of 0.5 or the offset sets this apart from a plain mono input, which would
    // be copied to both channels.
    t.engine.addInputWithAudioStreamBasicDescription(mono, 0.5, 1);
    ASSERT_TRUE(t.engine.start());
    const std::vector<int16_t> in = ramp(800, 1, 2);
    t.engine.processBuffer(*pcmBuffer(mono, int16Bytes(in)), 0, false);
    const std::vector<int16_t> out = int16Samples(t.output.bytes);
    ASSERT_EQ(out.size(), 1600u);
    for (size_t f = 0; f < 800; ++f) {
        ASSERT_EQ(out[2 * f], 0) << f;
        // For example 3 · 0.5 = 1.5 becomes 2, and 5 · 0.5 = 2.5 also becomes 2.
        ASSERT_EQ(out[2 * f + 1], int16_t(std::nearbyint(in[f] * 0.5))) << f; // halves to even, as the output stage rounds
    }
}

// Shows how uneven deliveries are handled: rendering stops at the shortest input, the longer one
// keeps its remaining frames, and later audio for the short one is mixed with exactly those
// frames.
TEST(KVRAudioEngine, ProcessGraphRendersWhatEveryInputHoldsAndKeepsTheSurplus)
{
    const AudioStreamBasicDescription stereo = integerFormat(48000, 2);
    EngineUnderTest t(stereo);
    t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
    t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
    ASSERT_TRUE(t.engine.start());

    const std::vector<int16_t> first = ramp(1000, 2, 1);
    const std::vector<int16_t> second = ramp(1000, 2, 5000);
    // 1000 frames for input 0, then 600 samples, which are 300 stereo frames, for input 1; so 300
    // frames can be mixed.
    t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(first)), 0, false);
    t.engine.processBuffer(
        *pcmBuffer(stereo, int16Bytes(std::vector<int16_t>(second.begin(), second.begin() + 600))), 1, false);

    EXPECT_EQ(t.output.bytes.size(), 300 * 4);
    EXPECT_EQ(t.engine.renderedSampleTime(), 300);
    // 700 frames wait in the first input, as floats per channel.
    for (const auto &buffer : t.engine.inputs()[0]->circularBuffers())
        EXPECT_EQ(buffer->availableBytesForReading(), 700u * 4);
    // The shorter input is used up completely, one buffer per channel.
    for (const auto &buffer : t.engine.inputs()[1]->circularBuffers())
        EXPECT_EQ(buffer->availableBytesForReading(), 0u);
    std::vector<KVRAudioEngine::AudioBuffer> list;
    // Asks for 4096 frames of input 0 and gets the 700 that are there, as one mono buffer per
    // channel. The call must leave them in place, since the last part of the test still expects
    // them at the output.
    t.engine.feedAudioBufferList(list, 4096, 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].numberChannels, 1u);
    EXPECT_EQ(list[0].dataByteSize, 700u * 4);

    // Nothing new to render: a call changes nothing.
    t.engine.processGraph();
    EXPECT_EQ(t.output.bytes.size(), 300 * 4);

    // The rest arrives: the surplus plays, in order.
    t.engine.processBuffer(
        *pcmBuffer(stereo, int16Bytes(std::vector<int16_t>(second.begin() + 600, second.end()))), 1, false);
    const std::vector<int16_t> out = int16Samples(t.output.bytes);
    // 300 frames from before and 700 now. Each sum is formed as an int and then limited to the
    // 16-bit range, as the output stage must do.
    ASSERT_EQ(out.size(), 2000u);
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], std::clamp(first[i] + second[i], -32768, 32767)) << i;
}

// --- Sync ---

namespace {

// The three paths audio takes: passed through, converted without mixer,
// converted and mixed.
enum class Path { PassThrough, Converted, Mixed };

struct SyncCase {
    const char *name;
    Path path;
};

// Output format 16-bit stereo 48 kHz; the input is 16-bit stereo 48 kHz
// (passed through), 32-bit (converted), or 16-bit with volume 0.5 (mixed,
// even samples, so that halving is exact and the input's own values are
// expected doubled).
struct SyncFixture {
    EngineUnderTest t{integerFormat(48000, 2)};
    AudioStreamBasicDescription input;
    // The factor hand() applies to the samples so that the input volume of 0.5 brings them back to
    // their original values.
    int scale = 1;

    explicit SyncFixture(Path path)
    {
        // Each path is reached through the input alone: 32-bit samples differ from the output
        // format and need a converter, while a volume of 0.5 makes the mixer necessary.
        input = integerFormat(48000, 2, path == Path::Converted ? 32 : 16);
        t.engine.addInputWithAudioStreamBasicDescription(input, path == Path::Mixed ? 0.5 : 1.0, 0);
        scale = path == Path::Mixed ? 2 : 1;
        // ASSERT macros return from the enclosing function with a value-less return statement,
        // which a constructor does not allow, so the failure is recorded and construction goes on.
        if (!t.engine.start())
            ADD_FAILURE() << "start";
    }

    // A buffer of `frames` frames of ramp starting at `start`, at that time.
    std::vector<int16_t> hand(uint32_t frames, int start, MediaTime time)
    {
        // These are the values expected at the output and returned to the caller; what is handed
        // in is a widened or doubled copy of them.
        std::vector<int16_t> samples = ramp(frames, 2, start);
        QByteArray bytes;
        if (input.bitsPerChannel == 32) {
            std::vector<int32_t> wide(samples.size());
            // Multiplying by 65536 moves the 16-bit value into the upper half of the 32-bit
            // sample, so the conversion back to 16 bits is exact: 1 becomes 65536 and then 1
            // again.
            for (size_t i = 0; i < samples.size(); ++i)
                wide[i] = int32_t(samples[i]) * 65536;
            bytes = QByteArray(reinterpret_cast<const char *>(wide.data()), qsizetype(wide.size() * 4));
        } else {
            std::vector<int16_t> scaled(samples.size());
            // Doubled values must still fit into 16 bits, so ramps for the mixed path have to stay
            // between -16384 and 16383.
            for (size_t i = 0; i < samples.size(); ++i)
                scaled[i] = int16_t(samples[i] * scale);
            bytes = int16Bytes(scaled);
        }
        // The last argument asks the engine to align this buffer to the sync time; with false its
        // time would have no effect.
        t.engine.processBuffer(*pcmBuffer(input, bytes, time), 0, true);
        return samples;
    }
};

const SyncCase kSyncCases[] = {
    {"passed through", Path::PassThrough},
    {"converted", Path::Converted},
    {"mixed", Path::Mixed},
};

} // namespace

TEST(KVRAudioEngine, AudioAfterTheSyncTimeIsPrecededByExactlyThatMuchSilenceOncePerSync)
{
    for (const SyncCase &c : kSyncCases) {
        SyncFixture f(c.path);
        f.t.engine.setSyncTime(MediaTime(48000, 48000)); // 1 s
        // The buffer starts 100 frames after the sync time, so 100 frames of silence and then its
        // 1000 frames are expected.
        const auto first = f.hand(1000, 1, MediaTime(48100, 48000));
        std::vector<int16_t> out = int16Samples(f.t.output.bytes);
        ASSERT_EQ(out.size(), 2 * 1100u) << c.name;
        // 200 interleaved samples are the 100 silent frames.
        for (size_t i = 0; i < 200; ++i)
            ASSERT_EQ(out[i], 0) << c.name << " " << i;
        for (size_t i = 0; i < 2000; ++i)
            ASSERT_EQ(out[200 + i], first[i]) << c.name << " " << i;

        // A later gap gets no silence: the alignment runs once per sync.
        f.hand(500, 3, MediaTime(60000, 48000));
        // 1100 frames from before plus these 500. The jump in time to 60000 adds nothing.
        EXPECT_EQ(f.t.output.bytes.size(), 1600 * 4) << c.name;

        // A new sync empties the input and aligns again; the sync time is
        // converted to the output rate (1 s in a 1000 scale).
        f.t.output = {};
        f.t.engine.setSyncTime(MediaTime(2000, 1000));
        // 2000 in a scale of 1000 is 2 s, that is 96000 frames at the output rate.
        EXPECT_EQ(f.t.engine.syncTime(), MediaTime(96000, 48000));
        // This buffer lies 50 frames after the new sync time, which gives 50 silent frames and 100
        // of audio.
        f.hand(100, 5, MediaTime(96050, 48000));
        EXPECT_EQ(f.t.output.bytes.size(), 150 * 4) << c.name;
    }
}

TEST(KVRAudioEngine, AudioBeforeTheSyncTimeLosesTheDifference)
{
    for (const SyncCase &c : kSyncCases) {
        SyncFixture f(c.path);
        f.t.engine.setSyncTime(MediaTime(48000, 48000));
        // Ends before the sync time: nothing at all.
        f.hand(1000, 1, MediaTime(47000, 48000));
        // The buffer covers 47000 up to 48000 and so ends exactly at the sync time. Dropping it
        // whole must not use up the alignment, or the next buffer would play untrimmed.
        EXPECT_TRUE(f.t.output.bytes.isEmpty()) << c.name;
        // Starts 100 frames before: its first 100 frames are lost.
        const auto straddling = f.hand(1000, 1, MediaTime(47900, 48000));
        std::vector<int16_t> out = int16Samples(f.t.output.bytes);
        ASSERT_EQ(out.size(), 2 * 900u) << c.name;
        // The index starts 200 samples in, which skips the 100 frames that lie before the sync
        // time.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], straddling[200 + i]) << c.name << " " << i;
        // Then audio flows on.
        const auto next = f.hand(1000, 11, MediaTime(48900, 48000));
        out = int16Samples(f.t.output.bytes);
        // The last buffer begins at 48900, where the one before ended, and is played whole: 900 +
        // 1000 frames.
        ASSERT_EQ(out.size(), 2 * 1900u) << c.name;
        // Sample 1800 is the left channel of frame 900, the first one after the trimmed buffer.
        EXPECT_EQ(out[1800], next[0]) << c.name;
    }
}

TEST(KVRAudioEngine, WithoutSyncTimesAreIgnored)
{
    const AudioStreamBasicDescription stereo = integerFormat(48000, 2);
    EngineUnderTest t(stereo);
    t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
    ASSERT_TRUE(t.engine.start());
    t.engine.setSyncTime(MediaTime(48000, 48000));
    // With alignment this buffer would vanish, as it ends long before the sync time of 1 s. The
    // last argument is false, so all 100 frames play.
    t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(ramp(100, 2)), MediaTime(0, 48000)), 0, false);
    EXPECT_EQ(t.output.bytes.size(), 100 * 4);
}

TEST(KVRAudioEngine, ANewSyncTimeDropsWhatAnInputHeldBack)
{
    const AudioStreamBasicDescription stereo = integerFormat(48000, 2);
    EngineUnderTest t(stereo);
    t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
    t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
    ASSERT_TRUE(t.engine.start());
    // Nothing is rendered yet: these 1000 frames wait in input 0 for input 1.
    t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(ramp(1000, 2, 1))), 0, false);
    // Empties the inputs. Had the 1000 waiting frames survived, the next buffer would find its
    // partner and both would be mixed.
    t.engine.setSyncTime(MediaTime(0, 48000));
    t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(ramp(1000, 2, 1))), 1, false);
    EXPECT_TRUE(t.output.bytes.isEmpty()) << "the first input's audio from before the sync is gone";
}

// --- What is ignored ---

TEST(KVRAudioEngine, IgnoresIndexesBeyondItsInputsAndInputsAddedAfterStart)
{
    const AudioStreamBasicDescription stereo = integerFormat(48000, 2);
    const QByteArray bytes = int16Bytes(ramp(100, 2));
    {
        EngineUnderTest t(stereo);
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
        // Before start nothing is set up.
        t.engine.processBuffer(*pcmBuffer(stereo, bytes), 0, false);
        EXPECT_TRUE(t.output.bytes.isEmpty());
        ASSERT_TRUE(t.engine.start());
        // With one input, index 1 is the first one out of range; the raw-bytes entry point must
        // ignore such an index as well.
        t.engine.processBuffer(*pcmBuffer(stereo, bytes), 1, false);
        t.engine.processAudioBuffer(bytes.constData(), 100, 7);
        EXPECT_TRUE(t.output.bytes.isEmpty());
        // An input added now appears in inputs(), but start() has already set up the others, so it
        // gets neither buffers nor a place in the rendering.
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
        t.engine.processBuffer(*pcmBuffer(stereo, bytes), 1, false);
        EXPECT_TRUE(t.output.bytes.isEmpty());
        EXPECT_TRUE(t.engine.inputs()[1]->circularBuffers().empty());
        // Identical bytes show that the late input did not move the engine from the direct path to
        // the mixer.
        t.engine.processBuffer(*pcmBuffer(stereo, bytes), 0, false);
        EXPECT_EQ(t.output.bytes, bytes);
    }
    {
        // With the mixer, an input added late does not hold the others back.
        EngineUnderTest t(stereo);
        // The volume of 0.5 makes the engine build the mixer even with a single input.
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 0.5, 0);
        ASSERT_TRUE(t.engine.start());
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
        t.engine.processBuffer(*pcmBuffer(stereo, bytes), 0, false);
        EXPECT_EQ(t.output.bytes.size(), bytes.size());
    }
    {
        // No callback: audio is rendered and dropped.
        KVRAudioEngine engine;
        engine.setOutputFormat(stereo);
        engine.addInputWithAudioStreamBasicDescription(stereo, 0.5, 0);
        ASSERT_TRUE(engine.start());
        engine.processBuffer(*pcmBuffer(stereo, bytes), 0, false);
        // The rendered time advances by the 100 frames even though nobody receives them.
        EXPECT_EQ(engine.renderedSampleTime(), 100);
    }
}

TEST(KVRAudioEngine, SetVolumeForInputChannelChangesOneCrossPoint)
{
    const AudioStreamBasicDescription mono = integerFormat(48000, 1);
    EngineUnderTest t(integerFormat(48000, 2));
    // The mixer is built by start() and takes its volumes from the inputs then, so this call
    // leaves no trace; channel 0 is expected at full level below.
    t.engine.setVolume(0.5, 0); // before the mixer exists: nothing
    t.engine.addInputWithAudioStreamBasicDescription(mono, 1.0, 0);
    t.engine.addInputWithAudioStreamBasicDescription(mono, 1.0, 1);
    ASSERT_TRUE(t.engine.start());
    // The second argument counts input channels over all inputs: channel 1 is the only channel of
    // the second mono input. Channel 0 keeps its volume of 1.0.
    t.engine.setVolume(0.5, 1); // input channel 1 to output channel 1
    t.engine.setVolume(9.0, 7); // no such channel
    const std::vector<int16_t> in = ramp(100, 1, 10);
    t.engine.processBuffer(*pcmBuffer(mono, int16Bytes(in)), 0, false);
    t.engine.processBuffer(*pcmBuffer(mono, int16Bytes(in)), 1, false);
    const std::vector<int16_t> out = int16Samples(t.output.bytes);
    ASSERT_EQ(out.size(), 200u);
    for (size_t f = 0; f < 100; ++f) {
        ASSERT_EQ(out[2 * f], in[f]);
        ASSERT_EQ(out[2 * f + 1], int16_t(std::nearbyint(in[f] * 0.5)));
    }

    // Filled with a value other than the floor, so that the check shows the call really wrote to
    // the array.
    float meters[2] = {1, 1};
    t.engine.getLevelMeterDBValues(meters);
    EXPECT_EQ(meters[0], KVRAudioEngine::kLevelMeterFloorDB);
    EXPECT_FALSE(t.engine.stop());
}

// --- Failures ---

TEST(KVRAudioEngine, ReportsFailuresWithTheirTexts)
{
    // Collects messages across all the blocks below, so each block looks for the prefix of its own
    // message and the counts do not mix.
    LogRecorder log;
    const AudioStreamBasicDescription stereo = integerFormat(48000, 2);
    AudioStreamBasicDescription unknown = stereo;
    unknown.formatID = platform::FourCC("xxxx");

    {
        // No converter for the input, with and without mixer.
        for (double volume : {1.0, 0.5}) {
            // A volume of 1.0 leads to the direct path and 0.5 to the mixer; both must fail with
            // the same text, hence two messages in the end.
            EngineUnderTest t(stereo);
            t.engine.addInputWithAudioStreamBasicDescription(unknown, volume, 0);
            EXPECT_FALSE(t.engine.start()) << volume;
            // After a failed start a buffer is ignored, just as before any start.
            t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(ramp(10, 2))), 0, false);
            EXPECT_TRUE(t.output.bytes.isEmpty());
        }
        const auto messages = log.displayedStartingWith(QStringLiteral("Failed to create AudioConverter. Error: "));
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].level, 0);
        EXPECT_EQ(messages[0].text, QStringLiteral("Failed to create AudioConverter. Error: %1").arg(AVERROR_DECODER_NOT_FOUND));
    }
    {
        // An output the output stage cannot produce.
        EngineUnderTest t(aacFormat());
        // The two inputs bring in the mixer and with it the output stage, which then has to reject
        // AAC as its output format.
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 1.0, 0);
        EXPECT_FALSE(t.engine.start());
        const auto messages = log.displayedStartingWith(QStringLiteral("Could not set output format on Output AU. Error: "));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].level, 0);
    }
    {
        // A decoder configuration the decoder refuses: start goes on; every
        // buffer it cannot decode is skipped with a level-1 message.
        AudioStreamBasicDescription alac = aacFormat();
        alac.formatID = platform::kAudioFormatALAC;
        EngineUnderTest t(stereo);
        t.engine.addInputWithFormatDescription(platform::FormatDescription::createAudio(alac, QByteArray(3, '\x01')), 1.0);
        // A rejected configuration is logged at level 0 but does not make start() fail, unlike a
        // missing converter above.
        EXPECT_TRUE(t.engine.start());
        const auto cookie = log.displayedStartingWith(QStringLiteral("Failed to set magic cookie for AudioConverter. Error: "));
        ASSERT_EQ(cookie.size(), 1);
        EXPECT_EQ(cookie[0].level, 0);
    }
    {
        // Data the decoder cannot read.
        EngineUnderTest t(stereo);
        const DemuxedAudio aac = demuxAudio(vantelo::test::fixturePath(QStringLiteral("tone_48k_stereo.m4a")));
        ASSERT_TRUE(aac.format);
        t.engine.addInputWithFormatDescription(aac.format, 1.0);
        ASSERT_TRUE(t.engine.start());
        // The packet description spans all 400 bytes, so it is the decoder that has to reject the
        // content, not the creation of the sample buffer.
        QByteArray garbage(400, '\xff');
        platform::SampleBuffer::PacketDescription packet{0, 0, 400};
        const auto bad = platform::SampleBuffer::createAudio(platform::BlockBuffer::fromByteArray(garbage), aac.format, 1,
                                                             MediaTime(0, 48000), {packet});
        ASSERT_TRUE(bad);
        t.engine.processBuffer(*bad, 0, false);
        EXPECT_TRUE(t.output.bytes.isEmpty());
        const auto messages =
            log.displayedStartingWith(QStringLiteral("Could not convert audio to output format. AudioConverter error: "));
        ASSERT_GE(messages.size(), 1);
        // Level 1 marks the loss of a single buffer, while failures during setup are reported at
        // level 0.
        EXPECT_EQ(messages[0].level, 1);
        // Good packets after it decode.
        for (const auto &buffer : aac.buffers)
            t.engine.processBuffer(*buffer, 0, false);
        // The file holds about 96000 frames. The lower limit of 90000 allows the decoder to lose a
        // few packets while it recovers.
        EXPECT_GT(t.output.bytes.size(), 90000 * 4);
    }
    {
        // A gap longer than a mixer input holds (3 s).
        EngineUnderTest t(stereo);
        // The volume of 0.5 selects the mixer path, as it is the mixer input's buffer that limits
        // how much silence fits.
        t.engine.addInputWithAudioStreamBasicDescription(stereo, 0.5, 0);
        ASSERT_TRUE(t.engine.start());
        t.engine.setSyncTime(MediaTime(0, 48000));
        // At 10 s the full gap would take 480000 frames of silence, but a mixer input holds 3 s,
        // which are 144000 frames.
        t.engine.processBuffer(*pcmBuffer(stereo, int16Bytes(ramp(100, 2)), MediaTime(10, 1)), 0, true);
        const auto messages = log.displayedStartingWith(QStringLiteral("Audio sync issue."));
        ASSERT_EQ(messages.size(), 1);
        // Both times are printed as value and scale, just as they were given, without conversion
        // to the output rate.
        EXPECT_EQ(messages[0].text, QStringLiteral("Audio sync issue. Asked to sync to time 0/48000 and received audio "
                                                   "with time 10/1"));
        EXPECT_EQ(messages[0].level, 0);
        // Only the room was filled with silence; the audio follows it.
        EXPECT_EQ(t.output.bytes.size(), (144000 - 100 + 100) * 4);
    }
}
