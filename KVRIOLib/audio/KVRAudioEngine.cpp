/*
 * Takes audio for several inputs, brings it to one output format and hands it to a callback or an
 * output device. start() fixes the set of inputs and picks the route: a lone input that needs no
 * level change goes straight to the callback, otherwise inputs are converted to planar float, held
 * in circular buffers and mixed. In pull mode the processing calls themselves drive the mix as far
 * as the input with the least audio allows. In real time they just fill the buffers, and the
 * device's thread empties them in renderRealTime. That thread and the callers share the buffer
 * positions and mixer levels under m_realTimeMutex.
 */
#include "KVRIOLib/audio/KVRAudioEngine.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

using platform::AudioStreamBasicDescription;
using platform::MediaTime;

namespace {

// std::clamp returns NaN unchanged, since its comparisons fail, so NaN is made silence first. The
// upper limit of 2.0 is twice the amplitude.
double clampVolume(double volume)
{
    return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 2.0);
}

void logFailure(const QString &message, int32_t level, bool show)
{
    KVRLogController::logMessage(message, level, show);
}

bool isLinearPCM(const AudioStreamBasicDescription &format)
{
    return format.formatID == platform::kAudioFormatLinearPCM.value();
}

// The packed flag of a linear PCM format whose samples fill their bytes, so
// that descriptions that differ only by its absence compare equal.
void addPackedFlagIfPacked(AudioStreamBasicDescription &format, bool packed)
{
    // A flag difference alone would otherwise count as a different format in differsForOutput and
    // equalForMixer and bring in a converter that has nothing to do.
    if (isLinearPCM(format) && packed)
        format.formatFlags |= platform::kAudioFormatFlagIsPacked;
}

// Without a mixer, an input is converted when it differs from the output in
// any of these.
bool differsForOutput(const AudioStreamBasicDescription &a, const AudioStreamBasicDescription &b)
{
    return a.formatID != b.formatID || a.bitsPerChannel != b.bitsPerChannel || a.bytesPerPacket != b.bytesPerPacket
        || a.formatFlags != b.formatFlags || !(a.sampleRate == b.sampleRate) || a.channelsPerFrame != b.channelsPerFrame;
}

// With a mixer, an input is converted when it differs from the mixer format
// in any of these (its channel count is its own either way).
bool equalForMixer(const AudioStreamBasicDescription &a, const AudioStreamBasicDescription &b)
{
    return a.formatID == b.formatID && a.sampleRate == b.sampleRate && a.formatFlags == b.formatFlags
        && a.bytesPerFrame == b.bytesPerFrame && a.bytesPerPacket == b.bytesPerPacket
        && a.bitsPerChannel == b.bitsPerChannel && a.framesPerPacket == b.framesPerPacket;
}

// Bytes of one frame in one plane of the format's memory.
uint64_t planeFrameBytes(const AudioStreamBasicDescription &format)
{
    // Holds for linear PCM, where a packet is one frame. Interleaved 16-bit stereo gives 4 bytes
    // in its single plane; planar 32-bit stereo gives 4 bytes in each of its two planes.
    return format.bytesPerPacket;
}

} // namespace

KVRAudioEngine::KVRAudioEngine() = default;

KVRAudioEngine::~KVRAudioEngine()
{
    // No render may run into members being destroyed.
    if (m_device)
        m_device->stop();
}

void KVRAudioEngine::setOutputVolume(double volume)
{
    // The level is kept twice: start() reads the plain member to choose the route and set the mix
    // levels, while the device's thread reads the atomic copy and needs no lock for it.
    m_outputVolume = clampVolume(volume);
    m_deviceVolume.store(float(m_outputVolume));
}

void KVRAudioEngine::setVarispeed(double rate)
{
    // NaN has to be turned away here because the clamp below would let it through to the unit.
    if (!m_enableVarispeed || std::isnan(rate))
        return;
    // The rate is remembered even when no unit exists yet; startWithGraph hands it to the unit it
    // creates.
    m_varispeed = std::clamp(rate, KVRAudioVarispeed::kMinimumRate, KVRAudioVarispeed::kMaximumRate);
    if (m_varispeedUnit)
        m_varispeedUnit->setRate(m_varispeed);
}

void KVRAudioEngine::addInputWithAudioStreamBasicDescription(const AudioStreamBasicDescription &format, double volume,
                                                             uint64_t outputChannelOffset)
{
    auto context = std::make_unique<KVRAudioInputContext>();
    context->setFormat(format);
    context->setVolume(clampVolume(volume));
    context->setOutputChannelOffset(outputChannelOffset);
    m_numberOfInputChannels += format.channelsPerFrame;
    // The route without a mixer passes samples on unscaled, so a volume other than 1.0 requires
    // the mixer.
    if (context->volume() != 1.0)
        m_shouldUseGraph = true;
    // The device's thread walks the inputs while it plays.
    std::unique_lock locker(m_realTimeMutex, std::defer_lock);
    // push_back may move the vector's storage while renderRealTime is reading it, hence the lock.
    // Outside real time no device thread exists and the mutex is left alone.
    if (m_realTime)
        locker.lock();
    m_inputs.push_back(std::move(context));
}

void KVRAudioEngine::addInputWithFormatDescription(const std::shared_ptr<const platform::FormatDescription> &format,
                                                   double volume, uint64_t outputChannelOffset)
{
    const AudioStreamBasicDescription *description = format ? format->audioStreamBasicDescription() : nullptr;
    if (!description) {
        logFailure(QStringLiteral("Audio engine: an input without an audio format was not added."), 0, false);
        return;
    }
    addInputWithAudioStreamBasicDescription(*description, volume, outputChannelOffset);
    // The configuration goes to the input just added, which is the last one. It is used later by
    // prepareConverter, so it has to be in place before start().
    if ((description->formatID == platform::kAudioFormatMPEG4AAC.value()
         || description->formatID == platform::kAudioFormatALAC.value())
        && !format->magicCookie().isEmpty())
        m_inputs.back()->setMagicCookie(format->magicCookie());
}

void KVRAudioEngine::addInputWithFormatDescription(const std::shared_ptr<const platform::FormatDescription> &format,
                                                   double volume)
{
    // The default offset is the number of channels added so far, which lines the inputs up side by
    // side: a stereo input gets offset 0, a mono input after it 2, and the next input 3.
    addInputWithFormatDescription(format, volume, m_numberOfInputChannels);
}

// --- Start ---

bool KVRAudioEngine::start()
{
    // Setup runs once. A second call changes nothing and reports how the first one ended.
    if (m_started)
        return m_running;
    m_started = true;
    // Buffers, trim flags and mixer rows are made for exactly these inputs. One added later stays
    // in m_inputs, but process() and the mixing loops stop at this count.
    m_preparedInputs = m_inputs.size();

    if (m_engineMode != kEngineModePull && m_engineMode != kEngineModeRealTime) {
        logFailure(QStringLiteral("Audio engine: there is no engine mode %1.").arg(m_engineMode), 0, false);
        return false;
    }
    const bool realTime = m_engineMode == kEngineModeRealTime;
    if (realTime) {
        // A device that is already there is kept; a default one is created otherwise. Its format
        // replaces any output format set before, and the checks below then apply to it.
        if (!m_device) {
            QString reason;
            m_device = KVRAudioOutputDevice::createDefault(&reason);
            if (!m_device) {
                logFailure(QStringLiteral("Audio engine: real-time output is not available: %1.").arg(reason), 0, false);
                return false;
            }
        }
        // The engine renders what the device plays.
        m_outputFormat = m_device->format();
    }

    // Each of these needs a step that the direct route lacks: scaling, summing, a change of rate
    // or buffering for the device's thread. Real time must be among them because startDevice uses
    // m_mixer without testing it.
    m_shouldUseGraph =
        m_shouldUseGraph || m_outputVolume != 1.0 || m_inputs.size() > 1 || m_enableVarispeed || realTime;

    // Interleaved 16-bit stereo with 4 bytes per packet is packed, since 4 equals 2 * (16 / 8).
    // With 24-bit samples in 32-bit containers it is 8 against 6, and the flag is not added.
    addPackedFlagIfPacked(m_outputFormat,
                          m_outputFormat.bytesPerPacket == m_outputFormat.channelsPerFrame * (m_outputFormat.bitsPerChannel / 8));
    if (const int error = KVRAudioConverter::checkLinearPCM(m_outputFormat)) {
        logFailure(QStringLiteral("Could not set output format on Output AU. Error: %1").arg(error), 0, true);
        return false;
    }
    // Has to be set before startWithGraph, which reads it to choose buffer lengths, levels and
    // whether an output converter is made.
    m_realTime = realTime;
    m_running = m_shouldUseGraph ? startWithGraph() : startWithoutGraph();
    if (m_running && realTime)
        m_running = startDevice();
    return m_running;
}

// Creates the converter of one input to `to`, with the input's decoder
// configuration. NO (logged) when there is no such converter.
static bool prepareConverter(KVRAudioInputContext &context, const AudioStreamBasicDescription &to)
{
    auto converter = KVRAudioConverter::create(context.format(), to);
    if (!converter) {
        logFailure(QStringLiteral("Failed to create AudioConverter. Error: %1").arg(converter.error().code()), 0, true);
        return false;
    }
    // A refused configuration is logged but does not end the start: the converter is kept and used
    // without it.
    if (!context.magicCookie().isEmpty()) {
        if (const int error = (*converter)->setDecompressionMagicCookie(context.magicCookie()))
            logFailure(QStringLiteral("Failed to set magic cookie for AudioConverter. Error: %1").arg(error), 0, true);
    }
    context.setAudioConverter(std::move(*converter));
    return true;
}

static void normaliseInputFormat(KVRAudioInputContext &context)
{
    AudioStreamBasicDescription format = context.format();
    addPackedFlagIfPacked(format, format.bytesPerPacket * 8 == format.channelsPerFrame * format.bitsPerChannel);
    context.setFormat(format);
}

bool KVRAudioEngine::startWithoutGraph()
{
    // Prepares the direct route. An input in the output format gets no converter, and process()
    // then takes passThrough for it; any other gets a converter straight to the output format.
    const uint32_t planes = KVRAudioConverter::planeCount(m_outputFormat);
    for (const auto &context : m_inputs) {
        normaliseInputFormat(*context);
        // One second of output audio when the channel counts are equal, and
        // room for one slice in any case: the buffer only passes converted
        // audio on to the output.
        uint32_t bytes = m_outputFormat.bytesPerPacket * 48000u;
        bytes = m_outputFormat.channelsPerFrame ? bytes / m_outputFormat.channelsPerFrame * context->format().channelsPerFrame : 0;
        // With interleaved 16-bit stereo output, bytes is 4 * 48000 = 192000. A mono input halves
        // that to 96000, and the single plane leaves it so. The slice size is the lower bound, so
        // that drain() has room for at least one slice.
        const uint64_t capacity = std::max<uint64_t>(bytes / planes, uint64_t(kMaximumFramesPerSlice) * m_outputFormat.bytesPerPacket);
        std::vector<std::unique_ptr<KVRCircularBuffer>> buffers;
        for (uint32_t p = 0; p < planes; ++p)
            buffers.push_back(std::make_unique<KVRCircularBuffer>(capacity));
        context->setCircularBuffers(std::move(buffers));

        if (differsForOutput(context->format(), m_outputFormat)) {
            context->setOutputFormat(m_outputFormat);
            if (!prepareConverter(*context, m_outputFormat))
                return false;
        } else {
            context->setOutputFormat(context->format());
        }
    }
    return true;
}

bool KVRAudioEngine::startWithGraph()
{
    // The mixer works in planar 32-bit float at the output sample rate, with
    // the output's channels.
    const uint32_t outputChannels = m_outputFormat.channelsPerFrame;
    // Sizes in this format count one channel, not all of them: with non-interleaved samples each
    // plane holds 4 bytes per frame whatever the channel count.
    m_mixerFormat = AudioStreamBasicDescription();
    m_mixerFormat.sampleRate = m_outputFormat.sampleRate;
    m_mixerFormat.formatID = platform::kAudioFormatLinearPCM;
    m_mixerFormat.formatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsPacked
        | platform::kAudioFormatFlagIsNonInterleaved;
    m_mixerFormat.bytesPerPacket = 4;
    m_mixerFormat.framesPerPacket = 1;
    m_mixerFormat.bytesPerFrame = 4;
    m_mixerFormat.channelsPerFrame = outputChannels;
    m_mixerFormat.bitsPerChannel = 32;

    uint32_t inputChannels = 0;
    for (const auto &context : m_inputs) {
        normaliseInputFormat(*context);
        // An input already in the mixer's format needs no converter; passThrough then copies its
        // samples into the circular buffers.
        if (equalForMixer(context->format(), m_mixerFormat)) {
            context->setOutputFormat(context->format());
        } else {
            AudioStreamBasicDescription format = m_mixerFormat;
            // The input keeps its own channel count, because each of its channels gets its own row
            // in the level matrix. Mapping to output channels is left to the mixer.
            format.channelsPerFrame = context->format().channelsPerFrame;
            context->setOutputFormat(format);
            if (!prepareConverter(*context, format))
                return false;
        }
        const AudioStreamBasicDescription &format = context->outputFormat();
        std::vector<std::unique_ptr<KVRCircularBuffer>> buffers;
        // Three seconds in pull mode; one in real time, where the device
        // takes the audio as it comes.
        const uint64_t frames = m_realTime ? uint64_t(std::max(1.0, m_mixerFormat.sampleRate)) : kMixerInputBufferFrames;
        for (uint32_t p = 0; p < KVRAudioConverter::planeCount(format); ++p)
            buffers.push_back(std::make_unique<KVRCircularBuffer>(uint64_t(format.bytesPerPacket) * frames));
        context->setCircularBuffers(std::move(buffers));
        inputChannels += format.channelsPerFrame;
    }

    // Levels: every input channel at its input's volume, crossing to the
    // output channel of its offset; output channels and master as set.
    m_mixer = std::make_unique<KVRAudioMixer>(inputChannels, outputChannels);
    // The matrix has one row per input channel plus one for the outputs, and one column per output
    // channel plus one for volumes. With two inputs and two outputs it is 3 by 3: entries 2 and 5
    // are the input volumes, 6 and 7 the output channels, and 8, the last, the master. Entries
    // start at zero, so an unset crossing is silent.
    const size_t columns = size_t(outputChannels) + 1;
    std::vector<float> levels(size_t(inputChannels + 1) * columns, 0.0f);
    // In real time the output volume is applied after the mix, at once.
    levels.back() = m_realTime ? 1.0f : float(m_outputVolume);
    // Output channel levels sit in the last row, just before the master, and start at unity.
    for (uint32_t o = 0; o < outputChannels; ++o)
        levels[size_t(inputChannels) * columns + o] = 1.0f;
    uint64_t firstChannel = 0;
    for (const auto &context : m_inputs) {
        const uint64_t offset = context->outputChannelOffset();
        for (uint32_t k = 0; k < context->outputFormat().channelsPerFrame; ++k) {
            // Rows count channels across all inputs in their order, the same order in which
            // processGraph and renderRealTime line up the channel pointers. Changing one without
            // the others would give channels the wrong levels.
            const uint64_t row = firstChannel + k;
            levels[row * columns + outputChannels] = float(context->volume());
            // In real time every input is heard in pairs on the first output
            // channels from its offset (a stereo device plays any input).
            const uint64_t column = m_realTime ? offset + (k % 2) : offset + k;
            if (column < outputChannels)
                levels[row * columns + column] = 1.0f;
        }
        firstChannel += context->outputFormat().channelsPerFrame;
    }
    m_mixer->setLevels(std::move(levels));

    if (m_enableVarispeed) {
        // One unit serves all inputs because it works on the finished mix, so it has as many
        // channels as the output.
        m_varispeedUnit = std::make_unique<KVRAudioVarispeed>(outputChannels);
        m_varispeedUnit->setRate(m_varispeed);
        m_varispeedBuffer.assign(size_t(outputChannels) * kMaximumFramesPerSlice, 0.0f);
    }

    // The output stage turns the mix into the output format (in real time
    // the device's thread writes it itself).
    if (!m_realTime && !(m_mixerFormat == m_outputFormat)) {
        // When the mix already has the output format no converter is made, and emitRendered passes
        // the mix buffer on directly.
        auto converter = KVRAudioConverter::create(m_mixerFormat, m_outputFormat);
        if (!converter) {
            logFailure(QStringLiteral("Could not set output format on Output AU. Error: %1").arg(converter.error().code()),
                       0, true);
            return false;
        }
        m_outputConverter = std::move(*converter);
    }
    // The work buffers hold one slice, which is why processGraph and emitRendered never handle
    // more than kMaximumFramesPerSlice frames at once.
    m_mixBuffer.assign(size_t(outputChannels) * kMaximumFramesPerSlice, 0.0f);
    m_outputBuffer.assign(size_t(kMaximumFramesPerSlice) * m_outputFormat.bytesPerPacket
                              * KVRAudioConverter::planeCount(m_outputFormat),
                          0);
    m_mixerInputs.assign(inputChannels, nullptr);
    return true;
}

// The device formats the render writes directly.
static bool isDeviceSampleFormat(const AudioStreamBasicDescription &format)
{
    // Accepts the layouts writeDeviceFrames has a branch for: interleaved, tightly packed samples
    // in the machine's byte order, as 32-bit float, signed 16 or 32 bits, or unsigned 8 bits.
    // Packed 24-bit audio, for example, is refused.
    const uint32_t flags = format.formatFlags;
    if (!isLinearPCM(format) || (flags & platform::kAudioFormatFlagIsNonInterleaved)
        || ((flags & platform::kAudioFormatFlagIsBigEndian) != 0) != (Q_BYTE_ORDER == Q_BIG_ENDIAN)
        || format.channelsPerFrame == 0 || format.bytesPerPacket != format.channelsPerFrame * (format.bitsPerChannel / 8))
        return false;
    if (flags & platform::kAudioFormatFlagIsFloat)
        return format.bitsPerChannel == 32;
    if (flags & platform::kAudioFormatFlagIsSignedInteger)
        return format.bitsPerChannel == 16 || format.bitsPerChannel == 32;
    return format.bitsPerChannel == 8;
}

// Runs after startWithGraph, whose mixer and varispeed unit it measures. Arrays, flags and meters
// are all set up before the device starts, since its thread may call renderRealTime at once.
bool KVRAudioEngine::startDevice()
{
    if (!isDeviceSampleFormat(m_outputFormat)) {
        logFailure(QStringLiteral("Audio engine: the output device's format cannot be written."), 0, false);
        return false;
    }
    const uint32_t inputChannels = m_mixer->inputChannelCount();
    const uint32_t outputChannels = m_mixer->outputChannelCount();
    // A slice at the highest rate needs four times its frames, and the
    // interpolation's neighbours.
    m_realTimeMaxInputFrames = m_varispeedUnit ? uint32_t(KVRAudioVarispeed::kMaximumRate) * kMaximumFramesPerSlice + 8
                                               : kMaximumFramesPerSlice;
    m_realTimeInputs.assign(size_t(inputChannels) * m_realTimeMaxInputFrames, 0.0f);
    m_realTimeMix.assign(size_t(outputChannels) * m_realTimeMaxInputFrames, 0.0f);
    m_realTimeInputPlanes.assign(inputChannels, nullptr);
    // The planes lie at a fixed distance of m_realTimeMaxInputFrames, so the pointers are set once
    // and stay valid for blocks of any length up to that.
    for (uint32_t c = 0; c < inputChannels; ++c)
        m_realTimeInputPlanes[c] = m_realTimeInputs.data() + size_t(c) * m_realTimeMaxInputFrames;
    m_realTimeMixPlanes.assign(outputChannels, nullptr);
    for (uint32_t o = 0; o < outputChannels; ++o)
        m_realTimeMixPlanes[o] = m_realTimeMix.data() + size_t(o) * m_realTimeMaxInputFrames;
    m_realTimeOutPlanes.assign(outputChannels, nullptr);

    // Starts out true so that audio buffered before the first render is shortened as after a sync.
    // A plain array is used because atomics can be neither copied nor moved.
    m_trimOnNextPull = std::make_unique<std::atomic<bool>[]>(m_preparedInputs);
    for (std::size_t i = 0; i < m_preparedInputs; ++i)
        m_trimOnNextPull[i].store(true);
    // The count is fixed here because the device's thread walks the meters without a lock. Without
    // inputs there are none.
    m_levelMeterCount = m_inputs.empty() ? 0 : m_inputs.front()->format().channelsPerFrame;
    m_levelMeters = std::make_unique<std::atomic<float>[]>(m_levelMeterCount);
    for (uint32_t c = 0; c < m_levelMeterCount; ++c)
        m_levelMeters[c].store(kLevelMeterFloorDB);
    m_deviceVolume.store(float(m_outputVolume));

    QString error;
    // The callback holds a plain pointer to the engine, so the device has to be stopped before the
    // engine goes away, which the destructor does.
    if (!m_device->start([this](uint8_t *bytes, uint32_t frames) { renderRealTime(bytes, frames); }, &error)) {
        logFailure(QStringLiteral("Audio engine: real-time output could not start: %1.").arg(error), 0, false);
        return false;
    }
    return true;
}

bool KVRAudioEngine::stop()
{
    // Returns false when no device was playing, which covers pull mode and a second call.
    if (!m_device || !m_device->isRunning())
        return false;
    m_device->stop();
    return true;
}

void KVRAudioEngine::commit(KVRCircularBuffer &buffer, uint64_t bytes)
{
    // The caller writes its bytes at the write pointer before calling this. Moving the pointer is
    // what makes them readable for the device's thread, so just this step needs the lock and the
    // longer copying stays outside it.
    if (m_realTime) {
        std::lock_guard locker(m_realTimeMutex);
        buffer.advanceWritePointer(bytes);
    } else {
        buffer.advanceWritePointer(bytes);
    }
}

// --- Sync ---

int32_t KVRAudioEngine::outputTimescale() const
{
    // A rate of 44100.0 gives 44100. Zero, NaN or a rate beyond int range fails the test and gives
    // 48000, so that time conversions always have a usable scale.
    const double rate = m_outputFormat.sampleRate;
    return rate >= 1 && rate <= INT32_MAX ? int32_t(std::lround(rate)) : 48000;
}

void KVRAudioEngine::setSyncTime(const MediaTime &time)
{
    // The time is held in output frames, the same unit that alignToSyncTime uses for gaps and
    // drops.
    m_syncTime = time.convertScale(outputTimescale(), MediaTime::Rounding::QuickTime);
    std::unique_lock locker(m_realTimeMutex, std::defer_lock);
    if (m_realTime)
        locker.lock();
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        const auto &context = m_inputs[i];
        // Token 0 marks an input whose start is not aligned yet, so the next synced buffer of this
        // input may again be preceded by silence.
        context->setAudioSyncToken(0);
        context->setSamplesToDrop(0);
        // Inputs added after start() have no trim flag, hence the second test.
        if (m_trimOnNextPull && i < m_preparedInputs)
            m_trimOnNextPull[i].store(true);
        for (const auto &buffer : context->circularBuffers())
            buffer->reset();
        // Nothing held in a decoder or resampler from before may come out
        // after the new time.
        if (KVRAudioConverter *converter = context->audioConverter())
            converter->reset();
    }
}

// Runs the one-time alignment and trims audio before the sync time. NO when
// the whole buffer lies before it.
bool KVRAudioEngine::alignToSyncTime(KVRAudioInputContext &context, const Input &input)
{
    // Without a valid time on both sides there is nothing to compare, and the audio is let through
    // uncut.
    if (!input.presentationTime.isNumeric() || !m_syncTime.isNumeric())
        return true;
    const int32_t timescale = outputTimescale();
    // Both times become whole output frames so that their difference can be counted off directly:
    // half a second at 48000 Hz is 24000.
    const int64_t p = input.presentationTime.convertScale(timescale, MediaTime::Rounding::QuickTime).value();
    const int64_t s = m_syncTime.convertScale(timescale, MediaTime::Rounding::QuickTime).value();

    if (context.audioSyncToken() == 0) {
        context.setAudioSyncToken(1);
        // The first audio begins after the sync time, so silence fills the gap. With s = 0 and p =
        // 480, 480 frames of silence go out first. Later buffers skip this step, because a gap
        // between them is not filled.
        if (s < p) {
            const uint64_t gap = uint64_t(p - s);
            if (!m_mixer) {
                // Straight to the output, so that audio that starts late
                // stays in place however long the gap.
                deliverSilence(gap);
            } else {
                bool reported = false;
                for (const auto &buffer : context.circularBuffers()) {
                    const uint64_t wanted = gap * context.outputFormat().bytesPerPacket;
                    const uint64_t room = buffer->availableBytesForWriting();
                    if (wanted > room && !reported) {
                        reported = true;
                        logFailure(QStringLiteral("Audio sync issue. Asked to sync to time %1/%2 and received audio "
                                                  "with time %3/%4")
                                       .arg(m_syncTime.value())
                                       .arg(m_syncTime.timescale())
                                       .arg(input.presentationTime.value())
                                       .arg(input.presentationTime.timescale()),
                                   0, true);
                    }
                    // Silence is cut to the free space when the gap is longer than the buffer; the
                    // log entry above is written once, not once per channel.
                    const uint64_t bytes = std::min(wanted, room);
                    std::memset(buffer->getWritePointer(), 0, bytes);
                    commit(*buffer, bytes);
                }
            }
        }
    }
    // Unlike the silence, this is worked out for every synced buffer. With s = 1000, a buffer at p
    // = 0 lasting 1024 frames loses its first 1000 and keeps 24, and the next one at 1024 is left
    // whole.
    if (p < s) {
        const uint64_t early = uint64_t(s - p);
        // AAC decodes each packet with the overlap of the one before it: a
        // decoder that starts cold on the first packet at the sync time
        // gives silence for about half of it. So AAC packets wholly before
        // the sync time (the encoder's priming among them) still go through
        // the decoder, and what they give is dropped with the rest. MP3 the
        // same: its frames overlap too, and their data may begin in the
        // frames before (the bit reservoir).
        const uint32_t formatID = context.format().formatID;
        const bool decodesAhead = formatID == platform::kAudioFormatMPEG4AAC.value()
                                  || formatID == platform::kAudioFormatMPEGLayer3.value();
        // A buffer that ends exactly at the sync time is skipped as well. Without a known duration
        // it goes on, and its frames are counted off as they come out.
        if (!decodesAhead && input.duration.isNumeric()) {
            const int64_t duration = input.duration.convertScale(timescale, MediaTime::Rounding::QuickTime).value();
            if (int64_t(early) >= duration)
                return false;
        }
        // Every format, compressed ones included: the decoders here remove
        // no priming of their own (the container's edit list numbers the
        // priming before the start instead), so a packet's first decoded
        // frame belongs to the packet's own time, and the frames before the
        // sync time are the ones to drop. Padding silence here, as for a
        // decoder that swallows its priming, would put the sound late.
        context.setSamplesToDrop(early);
    }
    return true;
}

// --- Processing ---

void KVRAudioEngine::processBuffer(const platform::SampleBuffer &buffer, std::size_t inputIndex, bool sync)
{
    if (inputIndex >= m_inputs.size())
        return;
    // The input just points at the caller's buffer, so it is used within this call and not kept.
    Input input;
    input.sampleBuffer = &buffer;
    input.presentationTime = buffer.presentationTime();
    input.duration = buffer.duration();
    process(inputIndex, input, sync);
}

void KVRAudioEngine::processAudioBuffer(const void *bytes, uint32_t samples, std::size_t trackIndex)
{
    if (trackIndex >= m_inputs.size() || !bytes)
        return;
    const KVRAudioInputContext &context = *m_inputs[trackIndex];
    // No presentation time is known for raw bytes, so this goes on without alignment. The duration
    // is the sample count over the input's own rate; an unusable rate leaves it unset.
    Input input;
    input.bytes = static_cast<const uint8_t *>(bytes);
    input.frames = samples;
    const double rate = context.format().sampleRate;
    if (rate >= 1 && rate <= INT32_MAX)
        input.duration = MediaTime(samples, int32_t(std::lround(rate)));
    process(trackIndex, input, false);
}

void KVRAudioEngine::process(std::size_t inputIndex, const Input &input, bool sync)
{
    // Inputs that start() did not set up, and any input after a failed start,
    // have nowhere to go.
    if (!m_running || inputIndex >= m_preparedInputs)
        return;
    KVRAudioInputContext &context = *m_inputs[inputIndex];
    if (sync && !alignToSyncTime(context, input))
        return;
    // start() decided the route by creating a converter or not: without one, the input's samples
    // already have the format the next stage wants.
    if (context.audioConverter())
        convert(context, input);
    else
        passThrough(context, input);
}

void KVRAudioEngine::convert(KVRAudioInputContext &context, const Input &input)
{
    // Fills the converter once, then drains it until it has no more frames. One fill can give more
    // than a buffer holds, so each round empties its output before the next one writes.
    KVRAudioConverter &converter = *context.audioConverter();
    const int filled = input.sampleBuffer ? converter.fillFromSampleBuffer(*input.sampleBuffer)
                                          : converter.fillFromBytes(input.bytes, uint32_t(input.frames));
    if (filled != 0) {
        logFailure(QStringLiteral("Could not convert audio to output format. AudioConverter error: %1").arg(filled), 1, true);
    } else {
        const auto &buffers = context.circularBuffers();
        const uint64_t frameBytes = planeFrameBytes(context.outputFormat());
        std::array<uint8_t *, KVRAudioConverter::kMaxChannels> planes{};
        for (;;) {
            // Every buffer has at least its capacity free at its write position.
            for (size_t p = 0; p < buffers.size(); ++p)
                planes[p] = buffers[p]->getWritePointer();
            // All planes of an input have buffers of equal size, so the first one speaks for them
            // all.
            const uint64_t room = buffers.front()->bufferSize() / frameBytes;
            const int64_t frames = converter.drain(planes.data(), uint32_t(std::min<uint64_t>(room, UINT32_MAX)));
            if (frames < 0) {
                logFailure(QStringLiteral("Could not convert audio to output format. AudioConverter error: %1").arg(frames),
                           1, true);
                // Clears what is left of the failed input so that it does not come out with the
                // next buffer.
                converter.discardInput();
                break;
            }
            if (frames == 0)
                break;
            // Frames before the sync time are cut from the front of what
            // just came out, never from audio buffered earlier.
            const uint64_t dropped = std::min<uint64_t>(uint64_t(frames), context.samplesToDrop());
            context.setSamplesToDrop(context.samplesToDrop() - dropped);
            const uint64_t kept = uint64_t(frames) - dropped;
            if (!m_mixer) {
                // Without mixer the audio leaves at once: it is handed on from
                // where it was written, never committed, so the buffer stays
                // empty and costs no position changes.
                std::array<const uint8_t *, KVRAudioConverter::kMaxChannels> out{};
                for (size_t p = 0; p < buffers.size(); ++p)
                    out[p] = planes[p] + dropped * frameBytes;
                deliver(out.data(), kept);
                continue;
            }
            for (size_t p = 0; p < buffers.size(); ++p) {
                // Moves the kept frames to the front, because commit() counts from the write
                // pointer. The two ranges may overlap, which rules out memcpy.
                if (dropped && kept)
                    std::memmove(planes[p], planes[p] + dropped * frameBytes, kept * frameBytes);
                commit(*buffers[p], kept * frameBytes);
            }
            // In pull mode this takes out what can be mixed and makes room before the next drain.
            processGraph();
        }
    }
    // Runs even when the converter gave nothing or failed, since silence added by alignToSyncTime
    // may already be waiting to be mixed.
    if (m_mixer)
        processGraph();
}

void KVRAudioEngine::passThrough(KVRAudioInputContext &context, const Input &input)
{
    const AudioStreamBasicDescription &format = context.format();
    const uint32_t planeCount = KVRAudioConverter::planeCount(format);
    const uint64_t frameBytes = planeFrameBytes(format);
    // A format without a fixed packet size cannot be split into frames and would divide by zero
    // below.
    if (frameBytes == 0)
        return;
    const uint8_t *bytes = input.bytes;
    uint64_t frames = input.frames;
    if (input.sampleBuffer) {
        const platform::BlockBuffer &data = input.sampleBuffer->dataBuffer();
        bytes = data.data();
        // 4096 bytes of interleaved 16-bit stereo are 1024 frames, and so are 8192 bytes of planar
        // float stereo, at 4 bytes in each of 2 planes. The buffer's sample count then limits
        // this, so that spare bytes at the end are not played.
        frames = data.size() / (frameBytes * planeCount);
        if (input.sampleBuffer->sampleCount() > 0)
            frames = std::min<uint64_t>(frames, uint64_t(input.sampleBuffer->sampleCount()));
    }
    if (!bytes)
        return;
    const uint64_t dropped = std::min(frames, context.samplesToDrop());
    context.setSamplesToDrop(context.samplesToDrop() - dropped);
    std::array<const uint8_t *, KVRAudioConverter::kMaxChannels> planes{};
    // Planes follow one another in the caller's memory at a distance of the full frame count. With
    // 1024 frames and 24 dropped, plane 1 starts at frame 1048. This has to come before the
    // dropped frames are taken off the count.
    for (uint32_t p = 0; p < planeCount && p < planes.size(); ++p)
        planes[p] = bytes + (p * frames + dropped) * frameBytes;
    frames -= dropped;

    if (m_mixer)
        appendToCircularBuffers(context, planes.data(), frames);
    else
        deliver(planes.data(), frames); // untouched, straight from the caller's memory
}

void KVRAudioEngine::appendToCircularBuffers(KVRAudioInputContext &context, const uint8_t *const *planes, uint64_t frames)
{
    const auto &buffers = context.circularBuffers();
    const uint64_t frameBytes = planeFrameBytes(context.outputFormat());
    // A copy is limited to one buffer's capacity. processGraph runs after each step so that pull
    // mode can free space before the next copy.
    const uint64_t step = buffers.front()->bufferSize() / frameBytes;
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(step, frames - done);
        for (size_t p = 0; p < buffers.size(); ++p) {
            std::memcpy(buffers[p]->getWritePointer(), planes[p] + done * frameBytes, n * frameBytes);
            commit(*buffers[p], n * frameBytes);
        }
        done += n;
        processGraph();
    }
    // The loop does not run for zero frames, but silence written during alignment may still be
    // ready for the mix.
    if (frames == 0)
        processGraph();
}

// Hands frames in the output format to the output callback, at most one
// slice per call; the planes of a non-interleaved format are put one after
// another.
void KVRAudioEngine::deliver(const uint8_t *const *planes, uint64_t frames)
{
    if (!m_outputCallback)
        return;
    const uint32_t planeCount = KVRAudioConverter::planeCount(m_outputFormat);
    const uint64_t frameBytes = planeFrameBytes(m_outputFormat);
    // A single plane is passed from where it lies. Several planes have to be gathered, because the
    // callback takes one block of memory.
    if (planeCount > 1)
        m_outputBuffer.resize(size_t(kMaximumFramesPerSlice) * frameBytes * planeCount);
    for (uint64_t done = 0; done < frames && m_outputCallback;) {
        const uint64_t n = std::min<uint64_t>(kMaximumFramesPerSlice, frames - done);
        if (planeCount == 1) {
            m_outputCallback(planes[0] + done * frameBytes, uint32_t(n * frameBytes));
        } else {
            // The distance between planes is n, the length of this slice, not the slice maximum. A
            // short last slice therefore has no gap between its planes.
            for (uint32_t p = 0; p < planeCount; ++p)
                std::memcpy(m_outputBuffer.data() + p * n * frameBytes, planes[p] + done * frameBytes, n * frameBytes);
            m_outputCallback(m_outputBuffer.data(), uint32_t(n * frameBytes * planeCount));
        }
        done += n;
    }
}

void KVRAudioEngine::deliverSilence(uint64_t frames)
{
    // One slice of zeros serves for a gap of any length, and all planes point at the same zeros
    // since they are just read.
    const uint32_t planeCount = KVRAudioConverter::planeCount(m_outputFormat);
    const uint64_t sliceBytes = uint64_t(kMaximumFramesPerSlice) * planeFrameBytes(m_outputFormat);
    std::vector<uint8_t> silence(sliceBytes, 0);
    std::vector<const uint8_t *> planes(planeCount, silence.data());
    for (uint64_t done = 0; done < frames && m_outputCallback;) {
        const uint64_t n = std::min<uint64_t>(kMaximumFramesPerSlice, frames - done);
        deliver(planes.data(), n);
        done += n;
    }
}

// --- Mixer ---

void KVRAudioEngine::feedAudioBufferList(std::vector<AudioBuffer> &bufferList, uint32_t numSamples,
                                         std::size_t inputIndex) const
{
    // The list is emptied first, so an unknown input index gives an empty list instead of the
    // entries of the input asked for before.
    bufferList.clear();
    if (inputIndex >= m_inputs.size())
        return;
    const KVRAudioInputContext &context = *m_inputs[inputIndex];
    const AudioStreamBasicDescription &format = context.outputFormat();
    const uint64_t frameBytes = planeFrameBytes(format);
    const bool planar = KVRAudioConverter::planeCount(format) > 1
        || (format.formatFlags & platform::kAudioFormatFlagIsNonInterleaved);
    // Entries point into the circular buffers without copying, so they hold just until the read
    // pointer moves. The size is cut to what is readable: 512 frames asked for with 300 present
    // gives 300 frames' worth.
    for (const auto &buffer : context.circularBuffers()) {
        const uint64_t readable = frameBytes ? buffer->availableBytesForReading() / frameBytes : 0;
        AudioBuffer entry;
        entry.numberChannels = planar ? 1 : format.channelsPerFrame;
        entry.dataByteSize = uint32_t(std::min<uint64_t>(numSamples, readable) * frameBytes);
        entry.data = buffer->getReadPointer();
        bufferList.push_back(entry);
    }
}

void KVRAudioEngine::processGraph()
{
    // In real time the device's thread takes the audio.
    if (!m_mixer || m_preparedInputs == 0 || m_realTime)
        return;
    uint64_t available = UINT64_MAX;
    // The input with the least audio sets the amount. With 2000 and 1500 frames buffered, 1500 are
    // mixed and 500 wait; an input with nothing holds the others back, which keeps them all in
    // step.
    for (std::size_t i = 0; i < m_preparedInputs; ++i) {
        const KVRAudioInputContext &context = *m_inputs[i];
        available = std::min<uint64_t>(available, context.circularBuffers().front()->availableBytesForReading()
                                                      / context.outputFormat().bytesPerPacket);
    }
    const uint32_t outputChannels = m_mixer->outputChannelCount();
    std::vector<float *> mix(outputChannels);

    for (uint64_t remaining = available; remaining > 0;) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(remaining, kMaximumFramesPerSlice));
        // The mixer reads each input channel where its circular buffer holds it.
        size_t channel = 0;
        for (std::size_t i = 0; i < m_preparedInputs; ++i) {
            // The channel index runs on across the inputs, so that pointer n belongs to row n of
            // the level matrix.
            feedAudioBufferList(m_bufferList, chunk, i);
            for (const AudioBuffer &buffer : m_bufferList)
                m_mixerInputs[channel++] = reinterpret_cast<const float *>(buffer.data);
        }
        // The mix lies plane after plane, so that a planar float output needs
        // no further step.
        for (uint32_t o = 0; o < outputChannels; ++o)
            mix[o] = m_mixBuffer.data() + size_t(o) * chunk;
        m_mixer->render(m_mixerInputs.data(), mix.data(), chunk);
        if (m_varispeedUnit)
            m_varispeedUnit->push(mix.data(), chunk);
        // The read pointers move after the mix because the mixer has been reading in place. They
        // move for all inputs by the same chunk, which keeps them aligned with each other.
        for (std::size_t i = 0; i < m_preparedInputs; ++i) {
            const KVRAudioInputContext &context = *m_inputs[i];
            for (const auto &buffer : context.circularBuffers())
                buffer->advanceReadPointer(uint64_t(chunk) * context.outputFormat().bytesPerPacket);
        }
        remaining -= chunk;

        if (!m_varispeedUnit) {
            emitRendered(m_mixBuffer.data(), chunk);
            continue;
        }
        // At another rate the mix gives more or fewer frames than it took.
        while (const uint32_t out = std::min(m_varispeedUnit->availableOutputFrames(), kMaximumFramesPerSlice)) {
            // The planes are laid out anew for each length, since emitRendered expects them
            // exactly `out` frames apart.
            for (uint32_t o = 0; o < outputChannels; ++o)
                mix[o] = m_varispeedBuffer.data() + size_t(o) * out;
            m_varispeedUnit->pull(mix.data(), out);
            emitRendered(m_varispeedBuffer.data(), out);
        }
    }
}

void KVRAudioEngine::emitRendered(float *planes, uint32_t frames)
{
    // Takes planes that lie `frames` apart, converts them if there is an output converter, and
    // calls the callback with one block. The output planes in m_outputBuffer are packed at the
    // same distance.
    const uint64_t outputFrameBytes = planeFrameBytes(m_outputFormat);
    const uint32_t outputPlanes = KVRAudioConverter::planeCount(m_outputFormat);
    const uint32_t outputChannels = m_mixer->outputChannelCount();
    const uint8_t *rendered = reinterpret_cast<const uint8_t *>(planes);
    uint64_t renderedFrames = frames;
    int error = 0;
    if (m_outputConverter) {
        std::array<const uint8_t *, KVRAudioConverter::kMaxChannels> in{};
        std::array<uint8_t *, KVRAudioConverter::kMaxChannels> out{};
        for (uint32_t o = 0; o < outputChannels && o < in.size(); ++o)
            in[o] = reinterpret_cast<const uint8_t *>(planes + size_t(o) * frames);
        for (uint32_t p = 0; p < outputPlanes && p < out.size(); ++p)
            out[p] = m_outputBuffer.data() + size_t(p) * frames * outputFrameBytes;
        // The rate is equal on both sides, so asking for as many frames as went in is enough.
        // Leftover input is discarded after each slice, also on an error, so that slices do not
        // run into each other.
        error = m_outputConverter->fillFromPlanes(in.data(), frames);
        const int64_t converted = error ? 0 : m_outputConverter->drain(out.data(), frames);
        m_outputConverter->discardInput();
        if (converted < 0)
            error = int(converted);
        renderedFrames = converted > 0 ? uint64_t(converted) : 0;
        rendered = m_outputBuffer.data();
    }
    // Counts rendered frames, before conversion and whether or not it succeeded.
    m_sampleTime += frames;
    if (error) {
        logFailure(QStringLiteral("AudioUnit rendering failed. Error: %1").arg(error), 0, true);
    } else if (m_outputCallback && renderedFrames > 0) {
        m_outputCallback(rendered, uint32_t(renderedFrames * outputFrameBytes * outputPlanes));
    }
}

// --- Real time ---

namespace {

// Writes planar float as the interleaved device format (checked at start).
void writeDeviceFrames(const AudioStreamBasicDescription &format, float *const *planes, float volume, uint8_t *bytes,
                       uint32_t frames)
{
    // Works one channel at a time: the output pointer starts at the channel's own sample and steps
    // over a whole frame. The branches assume a format that isDeviceSampleFormat has accepted.
    const uint32_t channels = format.channelsPerFrame;
    const uint32_t flags = format.formatFlags;
    for (uint32_t c = 0; c < channels; ++c) {
        const float *in = planes[c];
        if (flags & platform::kAudioFormatFlagIsFloat) {
            float *out = reinterpret_cast<float *>(bytes) + c;
            // Float samples are scaled but not limited; values beyond 1.0 are passed to the device
            // as they are.
            for (uint32_t f = 0; f < frames; ++f)
                out[size_t(f) * channels] = in[f] * volume;
        } else if (format.bitsPerChannel == 16) {
            // 0.5 at full volume becomes 16384 and -1.0 becomes -32768. 1.0 would be 32768, one
            // more than the type holds, so the clamp makes it 32767.
            int16_t *out = reinterpret_cast<int16_t *>(bytes) + c;
            for (uint32_t f = 0; f < frames; ++f)
                out[size_t(f) * channels] = int16_t(std::lrint(std::clamp(in[f] * volume * 32768.0f, -32768.0f, 32767.0f)));
        } else if (format.bitsPerChannel == 32) {
            // Calculated in double because a float cannot hold 2147483647: it would round the
            // limit up to 2147483648, which no longer fits the integer.
            int32_t *out = reinterpret_cast<int32_t *>(bytes) + c;
            for (uint32_t f = 0; f < frames; ++f)
                out[size_t(f) * channels] =
                    int32_t(std::llrint(std::clamp(double(in[f]) * volume * 2147483648.0, -2147483648.0, 2147483647.0)));
        } else {
            // Unsigned samples are centred on 128, so silence is 128, -1.0 is 0, and 1.0 would be
            // 256 and is limited to 255.
            uint8_t *out = bytes + c;
            for (uint32_t f = 0; f < frames; ++f)
                out[size_t(f) * channels] = uint8_t(std::lrint(std::clamp(in[f] * volume * 128.0f + 128.0f, 0.0f, 255.0f)));
        }
    }
}

} // namespace

void KVRAudioEngine::renderRealTime(uint8_t *bytes, uint32_t frames)
{
    // Runs on the device's thread and has to fill every frame asked for, with silence where audio
    // is missing. It works in the arrays startDevice has sized, one slice at a time.
    const uint32_t outputChannels = m_mixer->outputChannelCount();
    const uint64_t deviceFrameBytes = m_outputFormat.bytesPerPacket;
    // Read once per block: a change applies from the next block on.
    const float volume = m_deviceVolume.load();
    while (frames > 0) {
        const uint32_t chunk = std::min(frames, kMaximumFramesPerSlice);
        // The varispeed unit may need more or fewer input frames than it gives. The limit keeps
        // the copies below within the planes, which are m_realTimeMaxInputFrames long.
        const uint32_t needed = std::min(m_varispeedUnit ? m_varispeedUnit->inputFramesNeeded(chunk) : chunk,
                                         m_realTimeMaxInputFrames);
        bool heard = false;
        // Copied out under the lock so that the meters can be worked out after it is released,
        // with the other threads free to go on.
        float firstInputVolume = 0.0f;
        {
            std::lock_guard locker(m_realTimeMutex);
            if (m_preparedInputs > 0)
                firstInputVolume = float(m_inputs.front()->volume());
            uint32_t channel = 0;
            for (std::size_t i = 0; i < m_preparedInputs; ++i) {
                const KVRAudioInputContext &context = *m_inputs[i];
                const uint64_t frameBytes = context.outputFormat().bytesPerPacket;
                const auto &buffers = context.circularBuffers();
                // After a sync, only the latest audio plays: at most three
                // blocks' worth stays, so that the sound is not late.
                if (m_trimOnNextPull[i].exchange(false)) {
                    // With a chunk of 512 and 5000 frames held, 3464 are skipped and 1536 stay.
                    // The exchange clears the flag, so this happens once after each start or sync.
                    const uint64_t held = buffers.front()->availableBytesForReading() / frameBytes;
                    if (held > 3 * uint64_t(chunk))
                        for (const auto &buffer : buffers)
                            buffer->advanceReadPointer((held - 3 * uint64_t(chunk)) * frameBytes);
                }
                const uint64_t held = buffers.front()->availableBytesForReading() / frameBytes;
                // An input that is short of audio is filled up with zeros instead of holding the
                // others back as in processGraph, because the device cannot wait.
                const uint32_t taken = uint32_t(std::min<uint64_t>(needed, held));
                heard = heard || taken > 0;
                for (const auto &buffer : buffers) {
                    float *plane = m_realTimeInputs.data() + size_t(channel++) * m_realTimeMaxInputFrames;
                    std::memcpy(plane, buffer->getReadPointer(), size_t(taken) * frameBytes);
                    std::fill(plane + taken, plane + needed, 0.0f);
                    buffer->advanceReadPointer(uint64_t(taken) * frameBytes);
                }
            }
            // The mix stays under the lock because setVolume replaces the levels from another
            // thread.
            if (heard)
                m_mixer->render(m_realTimeInputPlanes.data(), m_realTimeMixPlanes.data(), needed);
        }

        // The meters: the first input's channels after its volume.
        if (needed > 0 && m_levelMeterCount > 0) {
            const float inputVolume = firstInputVolume;
            for (uint32_t c = 0; c < m_levelMeterCount && c < m_realTimeInputPlanes.size(); ++c) {
                // Mean square of the block, scaled by the volume squared, in decibels. A steady
                // 0.5 at volume 1.0 has power 0.25 and reads about -6 dB. Zero power goes to the
                // floor directly, as its logarithm is minus infinity.
                double power = 0;
                const float *plane = m_realTimeInputPlanes[c];
                for (uint32_t f = 0; f < needed; ++f)
                    power += double(plane[f]) * double(plane[f]);
                power = power / needed * double(inputVolume) * double(inputVolume);
                m_levelMeters[c].store(power > 0 ? std::max(kLevelMeterFloorDB, float(10.0 * std::log10(power)))
                                                 : kLevelMeterFloorDB);
            }
        }

        // Unsigned 8-bit audio rests at 0x80; in the other accepted formats silence is all zero
        // bytes. The mix was not rendered in this case, so its planes hold old audio and must not
        // be written out.
        if (!heard) {
            // Nothing to play: silence, and the varispeed keeps its place.
            std::memset(bytes, isLinearPCM(m_outputFormat) && m_outputFormat.bitsPerChannel == 8
                                   && !(m_outputFormat.formatFlags & platform::kAudioFormatFlagIsSignedInteger)
                               ? 0x80
                               : 0,
                        size_t(chunk) * deviceFrameBytes);
        } else {
            float *const *out = m_realTimeMixPlanes.data();
            if (m_varispeedUnit) {
                m_varispeedUnit->push(m_realTimeMixPlanes.data(), needed);
                // The planes are a full slice apart here, not packed to the chunk as in
                // processGraph, because writeDeviceFrames takes a pointer for each plane.
                for (uint32_t o = 0; o < outputChannels; ++o)
                    m_realTimeOutPlanes[o] = m_varispeedBuffer.data() + size_t(o) * kMaximumFramesPerSlice;
                // The unit can give fewer frames than asked for. The rest is zeroed, or audio from
                // an earlier slice would be heard again.
                const uint32_t got = m_varispeedUnit->pull(m_realTimeOutPlanes.data(), chunk);
                for (uint32_t o = 0; o < outputChannels; ++o)
                    std::fill(m_realTimeOutPlanes[o] + got, m_realTimeOutPlanes[o] + chunk, 0.0f);
                out = m_realTimeOutPlanes.data();
            }
            // The output volume is applied here and not in the mix, whose master stays at 1.0 in
            // real time, so it is not counted twice.
            writeDeviceFrames(m_outputFormat, out, volume, bytes, chunk);
        }
        bytes += size_t(chunk) * deviceFrameBytes;
        frames -= chunk;
    }
}

// --- Volume and meters ---

void KVRAudioEngine::getLevelMeterDBValues(float *values) const
{
    // The caller's array needs room for each channel of the first input. Before real-time output
    // has set up its meters, the values are all the floor.
    if (!values || m_inputs.empty())
        return;
    for (uint32_t c = 0; c < m_inputs.front()->format().channelsPerFrame; ++c)
        values[c] = m_levelMeters && c < m_levelMeterCount ? m_levelMeters[c].load() : kLevelMeterFloorDB;
}

void KVRAudioEngine::setVolume(double volume, uint32_t inputChannel)
{
    // The levels belong to the mixer, so a call before start(), or on the route without a mixer,
    // has no effect.
    if (!m_mixer)
        return;
    const uint32_t inputs = m_mixer->inputChannelCount();
    const uint32_t outputs = m_mixer->outputChannelCount();
    // Channels alternate between the first two outputs, as the real-time mapping does for an even
    // offset: input channel 3 sets the crossing to output 1. With two outputs that is entry 3 * 3
    // + 1 = 10 of the matrix.
    const uint32_t output = inputChannel % 2;
    if (inputChannel >= inputs || output >= outputs)
        return;
    std::unique_lock locker(m_realTimeMutex, std::defer_lock);
    if (m_realTime)
        locker.lock();
    // Copy, change and store happen under one lock, so that the render sees either the old levels
    // or the new ones, and real-time callers do not overwrite each other's changes.
    std::vector<float> levels = m_mixer->levels();
    levels[size_t(inputChannel) * (outputs + 1) + output] = float(clampVolume(volume));
    m_mixer->setLevels(std::move(levels));
}
