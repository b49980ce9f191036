#pragma once

#include "KVRIOLib/audio/KVRAudioInputContext.h"
#include "KVRIOLib/audio/KVRAudioMixer.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace platform {
class FormatDescription;
class SampleBuffer;
}

// Converts one or more streams of audio (the audio tracks of a clip, or the
// movie items of the compositor) to one output format, mixes them with
// per-input volumes and output-channel offsets, and hands the result to the
// output callback.
//
// Pull mode: the engine renders only when its owner hands it audio, never on
// a clock of its own. Each processBuffer() converts the buffer into its
// input's circular buffers, then renders as many frames as every input holds
// and passes them, in blocks of at most 4096 frames, to the output callback
// before it returns. An input that is ahead keeps its surplus for later.
//
// When nothing needs mixing (at most one input, every volume exactly 1.0)
// no mixer is built: the input is only converted, or passed through
// untouched when it already has the output format.
//
// Sync: setSyncTime() names the time from which audio counts. The first
// buffer processed with sync after it is preceded by silence when it starts
// later; audio before the sync time is dropped.
//
// Real-time output to a sound device (engine mode 0) and varispeed are not
// available: nothing in the system uses them. Mode 0 makes start() fail;
// varispeed only forces the mixer and stores its rate.
//
// Threads: the engine holds no lock. Its owner configures it, starts it and
// hands it audio from one queue at a time (a session's reading queue, the
// compositor's rendering queue); the output callback runs on that queue,
// inside the call that hands the audio in.
class KVRAudioEngine
{
public:
    // Receives rendered audio in the output format: the bytes and their
    // count. The bytes are valid only during the call. For a format that is
    // not interleaved the block holds its channels one after another.
    using OutputCallback = std::function<void(const uint8_t *bytes, uint32_t byteCount)>;

    // One buffer of an input's converted audio, as the mixer reads it: a
    // window on a circular buffer, not a copy.
    struct AudioBuffer {
        uint32_t numberChannels = 0;
        uint32_t dataByteSize = 0;
        const uint8_t *data = nullptr;
    };

    static constexpr int32_t kEngineModeRealTime = 0; // not available here
    static constexpr int32_t kEngineModePull = 1;
    // The most frames one render of the mixer produces.
    static constexpr uint32_t kMaximumFramesPerSlice = 4096;
    // Frames each mixer input buffers: three seconds at 48 kHz.
    static constexpr uint32_t kMixerInputBufferFrames = 144000;
    // Written by getLevelMeterDBValues(): metering runs only in real time.
    static constexpr float kLevelMeterFloorDB = -120.0f;

    // Mode 1, output volume 1.0, varispeed off at rate 1.0, no inputs, sync
    // time 0/48000.
    KVRAudioEngine();
    ~KVRAudioEngine();

    KVRAudioEngine(const KVRAudioEngine &) = delete;
    KVRAudioEngine &operator=(const KVRAudioEngine &) = delete;

    // --- Configuration, before start() ---

    // The format handed to the output callback (linear PCM).
    void setOutputFormat(const platform::AudioStreamBasicDescription &format) { m_outputFormat = format; }
    const platform::AudioStreamBasicDescription &outputFormat() const { return m_outputFormat; }

    // None removes it; it may be set or removed at any time on the owner's queue.
    void setOutputCallback(OutputCallback callback) { m_outputCallback = std::move(callback); }
    const OutputCallback &outputCallback() const { return m_outputCallback; }

    // Master volume, kept within 0...2; takes effect at start().
    void setOutputVolume(double volume);
    double outputVolume() const { return m_outputVolume; }

    void setEngineMode(int32_t mode) { m_engineMode = mode; }
    int32_t engineMode() const { return m_engineMode; }
    void setEnableVarispeed(bool enable) { m_enableVarispeed = enable; }
    bool enableVarispeed() const { return m_enableVarispeed; }
    // With varispeed on: kept within 0.25...4 and stored; it changes nothing
    // that is heard. With it off: ignored.
    void setVarispeed(double rate);
    double varispeed() const { return m_varispeed; }

    // Adds an input of that format, its volume kept within 0...2, whose first
    // channel goes to output channel `outputChannelOffset`. A volume other
    // than exactly 1.0 makes start() build the mixer.
    void addInputWithAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &format, double volume,
                                                 uint64_t outputChannelOffset);
    // The same from an audio format description; the decoder configuration of
    // AAC and Apple Lossless comes with it. An absent or non-audio
    // description adds nothing.
    void addInputWithFormatDescription(const std::shared_ptr<const platform::FormatDescription> &format, double volume,
                                       uint64_t outputChannelOffset);
    // The same with the offset after the channels of the inputs added so far,
    // so that successive inputs fill successive output channels.
    void addInputWithFormatDescription(const std::shared_ptr<const platform::FormatDescription> &format, double volume);

    // --- Running ---

    // Prepares conversion and, when needed, the mixer; once, after every input
    // has been added. NO when a step failed (logged); the engine then renders
    // nothing. Inputs added after start() are never mixed.
    bool start();
    // Stops real-time output: never running here, so always NO.
    bool stop();

    // The time from which audio counts, converted to the output sample rate.
    // Empties every input and re-arms its alignment.
    void setSyncTime(const platform::MediaTime &time);
    platform::MediaTime syncTime() const { return m_syncTime; }

    // Hands one audio sample buffer to input `inputIndex`, aligned to the sync
    // time when `sync` is on; the rendered output leaves through the output
    // callback before this returns. An index beyond the inputs is ignored.
    void processBuffer(const platform::SampleBuffer &buffer, std::size_t inputIndex, bool sync);
    // The same for `samples` frames of raw bytes in the input's own format,
    // read in place, without sync.
    void processAudioBuffer(const void *bytes, uint32_t samples, std::size_t trackIndex);

    // Writes, for each channel of the first input's format, its level in dB:
    // kLevelMeterFloorDB, since metering runs only in real-time mode.
    void getLevelMeterDBValues(float *values) const;
    // Sets the level from input channel n to output channel n mod 2, kept
    // within 0...2. Nothing before the mixer exists.
    void setVolume(double volume, uint32_t inputChannel);

    // The mixer's view of input `inputIndex`: one buffer per circular buffer,
    // at its read position, holding at most `numSamples` frames. Nothing is
    // consumed.
    void feedAudioBufferList(std::vector<AudioBuffer> &bufferList, uint32_t numSamples, std::size_t inputIndex) const;
    // Renders the frames every input can supply, in slices of at most 4096,
    // and consumes them.
    void processGraph();

    // --- State ---

    const std::vector<std::unique_ptr<KVRAudioInputContext>> &inputs() const { return m_inputs; }
    uint64_t numberOfInputChannels() const { return m_numberOfInputChannels; }
    // Decided at start(): a mixer is used.
    bool shouldUseGraph() const { return m_shouldUseGraph; }
    // The mixer, once start() has built it.
    const KVRAudioMixer *mixer() const { return m_mixer.get(); }
    // Frames rendered by the mixer since start().
    int64_t renderedSampleTime() const { return m_sampleTime; }

private:
    // One piece of audio handed in: a sample buffer, or raw bytes.
    struct Input {
        const platform::SampleBuffer *sampleBuffer = nullptr;
        const uint8_t *bytes = nullptr; // linear PCM, planes one after another
        uint64_t frames = 0;            // of the bytes
        platform::MediaTime presentationTime;
        platform::MediaTime duration;
    };

    bool startWithoutGraph();
    bool startWithGraph();
    void process(std::size_t inputIndex, const Input &input, bool sync);
    bool alignToSyncTime(KVRAudioInputContext &context, const Input &input);
    void convert(KVRAudioInputContext &context, const Input &input);
    void passThrough(KVRAudioInputContext &context, const Input &input);
    void appendToCircularBuffers(KVRAudioInputContext &context, const uint8_t *const *planes, uint64_t frames);
    void deliver(const uint8_t *const *planes, uint64_t frames);
    void deliverSilence(uint64_t frames);
    int32_t outputTimescale() const;

    int32_t m_engineMode = kEngineModePull;
    platform::AudioStreamBasicDescription m_outputFormat;
    std::vector<std::unique_ptr<KVRAudioInputContext>> m_inputs;
    uint64_t m_numberOfInputChannels = 0;
    int64_t m_sampleTime = 0; // frames rendered by the mixer
    platform::MediaTime m_syncTime{0, 48000};
    bool m_shouldUseGraph = false;
    bool m_enableVarispeed = false;
    double m_outputVolume = 1.0;
    double m_varispeed = 1.0;
    OutputCallback m_outputCallback;

    bool m_started = false;
    bool m_running = false;          // start() succeeded
    std::size_t m_preparedInputs = 0; // inputs set up by start()

    // The mixer and the output stage ("output unit"), when used.
    std::unique_ptr<KVRAudioMixer> m_mixer;
    platform::AudioStreamBasicDescription m_mixerFormat;
    std::unique_ptr<KVRAudioConverter> m_outputConverter; // none when the output is the mixer format
    std::vector<float> m_mixBuffer;      // output channels, one slice each
    std::vector<uint8_t> m_outputBuffer; // one slice in the output format
    std::vector<const float *> m_mixerInputs;
    std::vector<AudioBuffer> m_bufferList;
};
