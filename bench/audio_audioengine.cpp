// Audio engine: what conversion and mixing cost against the plain library
// calls and loops underneath.
//
// 1. Conversion: 60 s of 48 kHz stereo 32-bit float, in buffers of 1602
//    frames (one video frame at 29.97), through an engine whose output is
//    16-bit stereo, against swr_convert of the same buffers into one output
//    buffer. Both run on the same data in this process; the ratio is engine
//    time over swr time (goal: 1.5 or less).
// 2. Mixing: 20 stereo 16-bit inputs, 1602 frames each, handed to an engine
//    the way the compositor does it (one call per input; the last one renders
//    the mix), against a plain loop adding 20 float buffers. The figure is the
//    time per 1602-frame mix (goal: under 1 ms), and its ratio to the loop.
//
// Each measurement is the best of several rounds, so that a loaded machine
// shows the code's cost rather than its neighbours'.
//
//   build/bench/bench_audio_audioengine [rounds]
#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "platform/BlockBuffer.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using platform::AudioStreamBasicDescription;

namespace {

constexpr uint32_t kFramesPerBuffer = 1602;
constexpr uint32_t kSeconds = 60;
constexpr uint32_t kBuffers = kSeconds * 48000 / kFramesPerBuffer; // 1797
constexpr int kMixInputs = 20;
constexpr int kMixCalls = 1000;

AudioStreamBasicDescription pcm(uint32_t channels, uint32_t bits, bool isFloat)
{
    AudioStreamBasicDescription format;
    format.sampleRate = 48000;
    format.formatID = platform::kAudioFormatLinearPCM;
    format.formatFlags = (isFloat ? platform::kAudioFormatFlagIsFloat : platform::kAudioFormatFlagIsSignedInteger)
        | platform::kAudioFormatFlagIsPacked;
    format.bytesPerPacket = format.bytesPerFrame = channels * bits / 8;
    format.framesPerPacket = 1;
    format.channelsPerFrame = channels;
    format.bitsPerChannel = bits;
    return format;
}

template <typename Body>
double bestSeconds(int rounds, Body body)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;

    // --- 1. Conversion ---
    const AudioStreamBasicDescription input = pcm(2, 32, true);
    const AudioStreamBasicDescription output = pcm(2, 16, false);
    std::vector<float> samples(size_t(kBuffers) * kFramesPerBuffer * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.5 * std::sin(double(i / 2) * 2 * M_PI * 1000 / 48000));
    const auto inputFormat = platform::FormatDescription::createAudio(input);
    std::vector<std::shared_ptr<platform::SampleBuffer>> buffers;
    for (uint32_t b = 0; b < kBuffers; ++b) {
        const QByteArray bytes = QByteArray::fromRawData(
            reinterpret_cast<const char *>(samples.data() + size_t(b) * kFramesPerBuffer * 2), kFramesPerBuffer * 8);
        buffers.push_back(platform::SampleBuffer::createAudio(platform::BlockBuffer::fromByteArray(bytes), inputFormat,
                                                              kFramesPerBuffer,
                                                              platform::MediaTime(int64_t(b) * kFramesPerBuffer, 48000)));
    }

    std::vector<int16_t> reference(samples.size());
    const double swrSeconds = bestSeconds(rounds, [&] {
        SwrContext *swr = nullptr;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, 48000, &stereo, AV_SAMPLE_FMT_FLT, 48000, 0, nullptr);
        swr_init(swr);
        for (uint32_t b = 0; b < kBuffers; ++b) {
            const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(samples.data() + size_t(b) * kFramesPerBuffer * 2)};
            uint8_t *out[1] = {reinterpret_cast<uint8_t *>(reference.data() + size_t(b) * kFramesPerBuffer * 2)};
            swr_convert(swr, out, int(kFramesPerBuffer), in, int(kFramesPerBuffer));
        }
        swr_free(&swr);
    });

    // The engine converts into its input's buffer and hands the output on;
    // what the receiver does with it is the receiver's cost, so the timed
    // runs only count it, and one more run checks it.
    auto runEngine = [&](const KVRAudioEngine::OutputCallback &callback) {
        KVRAudioEngine engine;
        engine.setOutputFormat(output);
        engine.addInputWithFormatDescription(inputFormat, 1.0);
        engine.setOutputCallback(callback);
        engine.start();
        engine.setSyncTime(platform::MediaTime(0, 48000));
        for (const auto &buffer : buffers)
            engine.processBuffer(*buffer, 0, true);
    };
    size_t countedBytes = 0;
    const double engineSeconds =
        bestSeconds(rounds, [&] { runEngine([&](const uint8_t *, uint32_t size) { countedBytes += size; }); });
    std::vector<int16_t> converted(samples.size());
    size_t convertedBytes = 0;
    runEngine([&](const uint8_t *bytes, uint32_t size) {
        if (convertedBytes + size <= converted.size() * 2)
            std::memcpy(reinterpret_cast<uint8_t *>(converted.data()) + convertedBytes, bytes, size);
        convertedBytes += size;
    });
    const bool same = convertedBytes == reference.size() * 2 && converted == reference;

    std::printf("Conversion of %u s of 48 kHz stereo float to 16-bit, %u-frame buffers:\n", kSeconds, kFramesPerBuffer);
    std::printf("  swr_convert          %8.2f ms  (%.2f us per buffer)\n", swrSeconds * 1e3, swrSeconds * 1e6 / kBuffers);
    std::printf("  engine               %8.2f ms  (%.2f us per buffer)  output %s\n", engineSeconds * 1e3,
                engineSeconds * 1e6 / kBuffers, same ? "identical" : "DIFFERENT");
    std::printf("  ratio engine/swr     %8.2f   (goal: 1.5 or less)\n\n", engineSeconds / swrSeconds);

    // --- 2. Mixing ---
    const AudioStreamBasicDescription mixFormat = pcm(2, 16, false);
    std::vector<std::vector<int16_t>> mixInputs(kMixInputs, std::vector<int16_t>(kFramesPerBuffer * 2));
    for (int i = 0; i < kMixInputs; ++i)
        for (size_t s = 0; s < mixInputs[i].size(); ++s)
            mixInputs[i][s] = int16_t((int(s) * 37 + i * 101) % 1000 - 500);

    std::vector<std::vector<float>> floatInputs(kMixInputs, std::vector<float>(kFramesPerBuffer * 2));
    for (int i = 0; i < kMixInputs; ++i)
        for (size_t s = 0; s < floatInputs[i].size(); ++s)
            floatInputs[i][s] = float(mixInputs[i][s]) / 32768.0f;
    std::vector<float> sum(kFramesPerBuffer * 2);
    volatile float sink = 0;
    const double loopSeconds = bestSeconds(rounds, [&] {
        for (int call = 0; call < kMixCalls; ++call) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            for (int i = 0; i < kMixInputs; ++i) {
                const float *in = floatInputs[i].data();
                for (size_t s = 0; s < sum.size(); ++s)
                    sum[s] += in[s];
            }
            sink = sink + sum[size_t(call) % sum.size()];
        }
    });

    KVRAudioEngine mixer;
    mixer.setOutputFormat(mixFormat);
    const auto mixInputFormat = platform::FormatDescription::createAudio(mixFormat);
    for (int i = 0; i < kMixInputs; ++i)
        mixer.addInputWithFormatDescription(mixInputFormat, 1.0, 0);
    size_t mixedBytes = 0;
    mixer.setOutputCallback([&](const uint8_t *, uint32_t size) { mixedBytes += size; });
    mixer.start();
    const double mixSeconds = bestSeconds(rounds, [&] {
        for (int call = 0; call < kMixCalls; ++call)
            for (int i = 0; i < kMixInputs; ++i)
                mixer.processAudioBuffer(mixInputs[i].data(), kFramesPerBuffer, size_t(i));
    });
    const bool complete = mixedBytes == size_t(rounds) * kMixCalls * kFramesPerBuffer * 4;

    const double mixMs = mixSeconds * 1e3 / kMixCalls;
    std::printf("Mix of %d stereo 16-bit inputs, %u frames per call:\n", kMixInputs, kFramesPerBuffer);
    std::printf("  plain float add loop %8.4f ms per call\n", loopSeconds * 1e3 / kMixCalls);
    std::printf("  engine               %8.4f ms per call  (goal: under 1 ms)  output %s\n", mixMs,
                complete ? "complete" : "INCOMPLETE");
    std::printf("  ratio engine/loop    %8.2f\n", mixSeconds / loopSeconds);
    return same && complete ? 0 : 1;
}
