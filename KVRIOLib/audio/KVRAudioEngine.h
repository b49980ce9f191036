#pragma once

#include "KVRIOLib/audio/KVRAudioInputContext.h"
#include "KVRIOLib/audio/KVRAudioMixer.h"
#include "KVRIOLib/audio/KVRAudioOutputDevice.h"
#include "KVRIOLib/audio/KVRAudioVarispeed.h"
#include "platform/AudioStreamBasicDescription.h"
#include "platform/MediaTime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// later; audio before the sync time is dropped (AAC packets wholly before it
// are still decoded, so that the first one after it does not start cold).
//
// Real-time mode (engine mode 0, which nothing in the system selects): the
// engine plays on a sound output device (the system's default output unless
// one is given) that pulls the mix at its own pace. processBuffer() then
// only converts into the inputs' buffers; the device's thread mixes what
// every input holds (an input short of audio plays silence for the rest),
// applies the output volume, meters the first input and writes the device's
// format. The output callback gets nothing in this mode. Without a device
// start() answers NO and says why in the technical log.
//
// Varispeed (when enabled, in either mode) plays the mix at a rate of 0.25
// to 4, pitch with it: at rate 2 the inputs are used up twice as fast and
// give half as many output frames.
//
// Threads: its owner configures it, starts it and hands it audio from one
// queue at a time (a session's reading queue, the compositor's rendering
// queue); the output callback runs on that queue, inside the call that hands
// the audio in. In real-time mode the device's thread reads the inputs'
// buffers and the mixer under one lock, which the owner's side takes only
// to commit what it wrote and to change levels; the output volume, the
// varispeed rate and the meters pass between the two without a lock.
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

    static constexpr int32_t kEngineModeRealTime = 0;
    static constexpr int32_t kEngineModePull = 1;
    // The most frames one render of the mixer produces.
    static constexpr uint32_t kMaximumFramesPerSlice = 4096;
    // Frames each mixer input buffers: three seconds at 48 kHz.
    static constexpr uint32_t kMixerInputBufferFrames = 144000;
    // The level of silence, and of every channel before metering runs
    // (it runs only in real time).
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

    // Master volume, kept within 0...2. In pull mode it takes effect at
    // start(); in real-time mode at once, from the next block the device pulls.
    void setOutputVolume(double volume);
    double outputVolume() const { return m_outputVolume; }

    void setEngineMode(int32_t mode) { m_engineMode = mode; }
    int32_t engineMode() const { return m_engineMode; }
    void setEnableVarispeed(bool enable) { m_enableVarispeed = enable; }
    bool enableVarispeed() const { return m_enableVarispeed; }
    // With varispeed on: kept within 0.25...4, stored and played from the
    // next render (in real time, the next block the device pulls). With it
    // off: ignored.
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

    // The device real-time mode plays on, before start(); without one,
    // start() opens the system's default output.
    void setOutputDevice(std::unique_ptr<KVRAudioOutputDevice> device) { m_device = std::move(device); }

    // --- Running ---

    // Prepares conversion and, when needed, the mixer; once, after every input
    // has been added. NO when a step failed (logged); the engine then renders
    // nothing. Inputs added after start() are never mixed.
    bool start();
    // Stops real-time output: YES when the device was playing, else NO.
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

    // Writes, for each channel of the first input's format, the average power
    // of that channel after its input's volume, in dB (full-scale sine: -3),
    // over the last block the device pulled; kLevelMeterFloorDB for silence
    // and outside real-time mode.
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
    bool startDevice();
    // On the device's thread: fills `frames` frames of the device's format.
    void renderRealTime(uint8_t *bytes, uint32_t frames);
    // Hands one rendered block (planes of `frames` floats one after another)
    // to the output callback in the output format.
    void emitRendered(float *planes, uint32_t frames);
    // Commits bytes written to an input's buffer; under the lock in real time.
    void commit(KVRCircularBuffer &buffer, uint64_t bytes);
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

    std::unique_ptr<KVRAudioVarispeed> m_varispeedUnit; // when varispeed is on
    std::vector<float> m_varispeedBuffer;               // its output, one slice

    // Real-time mode.
    bool m_realTime = false; // start() set it up
    std::unique_ptr<KVRAudioOutputDevice> m_device;
    std::mutex m_realTimeMutex; // the inputs' buffers and the mixer, against the device's thread
    std::atomic<float> m_deviceVolume{1.0f};
    std::unique_ptr<std::atomic<bool>[]> m_trimOnNextPull; // per input, armed by sync
    std::unique_ptr<std::atomic<float>[]> m_levelMeters;   // per channel of the first input
    uint32_t m_levelMeterCount = 0;
    uint32_t m_realTimeMaxInputFrames = 0;                  // input frames one pulled slice may need
    std::vector<float> m_realTimeInputs;                    // per input channel, m_realTimeMaxInputFrames
    std::vector<float> m_realTimeMix;                       // per output channel, the same
    std::vector<const float *> m_realTimeInputPlanes;
    std::vector<float *> m_realTimeMixPlanes;
    std::vector<float *> m_realTimeOutPlanes;
};
