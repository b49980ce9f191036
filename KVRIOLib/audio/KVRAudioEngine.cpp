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
    return format.bytesPerPacket;
}

} // namespace

KVRAudioEngine::KVRAudioEngine() = default;

KVRAudioEngine::~KVRAudioEngine() = default;

void KVRAudioEngine::setOutputVolume(double volume)
{
    m_outputVolume = clampVolume(volume);
}

void KVRAudioEngine::setVarispeed(double rate)
{
    if (!m_enableVarispeed || std::isnan(rate))
        return;
    m_varispeed = std::clamp(rate, 0.25, 4.0);
}

void KVRAudioEngine::addInputWithAudioStreamBasicDescription(const AudioStreamBasicDescription &format, double volume,
                                                             uint64_t outputChannelOffset)
{
    auto context = std::make_unique<KVRAudioInputContext>();
    context->setFormat(format);
    context->setVolume(clampVolume(volume));
    context->setOutputChannelOffset(outputChannelOffset);
    m_numberOfInputChannels += format.channelsPerFrame;
    if (context->volume() != 1.0)
        m_shouldUseGraph = true;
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
    if ((description->formatID == platform::kAudioFormatMPEG4AAC.value()
         || description->formatID == platform::kAudioFormatALAC.value())
        && !format->magicCookie().isEmpty())
        m_inputs.back()->setMagicCookie(format->magicCookie());
}

void KVRAudioEngine::addInputWithFormatDescription(const std::shared_ptr<const platform::FormatDescription> &format,
                                                   double volume)
{
    addInputWithFormatDescription(format, volume, m_numberOfInputChannels);
}

// --- Start ---

bool KVRAudioEngine::start()
{
    if (m_started)
        return m_running;
    m_started = true;
    m_preparedInputs = m_inputs.size();

    if (m_engineMode != kEngineModePull) {
        logFailure(QStringLiteral("Audio engine: real-time output to a sound device is not available; "
                                  "only the pull mode renders audio."),
                   0, false);
        return false;
    }

    m_shouldUseGraph = m_shouldUseGraph || m_outputVolume != 1.0 || m_inputs.size() > 1 || m_enableVarispeed;

    addPackedFlagIfPacked(m_outputFormat,
                          m_outputFormat.bytesPerPacket == m_outputFormat.channelsPerFrame * (m_outputFormat.bitsPerChannel / 8));
    if (const int error = KVRAudioConverter::checkLinearPCM(m_outputFormat)) {
        logFailure(QStringLiteral("Could not set output format on Output AU. Error: %1").arg(error), 0, true);
        return false;
    }
    m_running = m_shouldUseGraph ? startWithGraph() : startWithoutGraph();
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
    const uint32_t planes = KVRAudioConverter::planeCount(m_outputFormat);
    for (const auto &context : m_inputs) {
        normaliseInputFormat(*context);
        // One second of output audio when the channel counts are equal, and
        // room for one slice in any case: the buffer only passes converted
        // audio on to the output.
        uint32_t bytes = m_outputFormat.bytesPerPacket * 48000u;
        bytes = m_outputFormat.channelsPerFrame ? bytes / m_outputFormat.channelsPerFrame * context->format().channelsPerFrame : 0;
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
        if (equalForMixer(context->format(), m_mixerFormat)) {
            context->setOutputFormat(context->format());
        } else {
            AudioStreamBasicDescription format = m_mixerFormat;
            format.channelsPerFrame = context->format().channelsPerFrame;
            context->setOutputFormat(format);
            if (!prepareConverter(*context, format))
                return false;
        }
        const AudioStreamBasicDescription &format = context->outputFormat();
        std::vector<std::unique_ptr<KVRCircularBuffer>> buffers;
        for (uint32_t p = 0; p < KVRAudioConverter::planeCount(format); ++p)
            buffers.push_back(std::make_unique<KVRCircularBuffer>(uint64_t(format.bytesPerPacket) * kMixerInputBufferFrames));
        context->setCircularBuffers(std::move(buffers));
        inputChannels += format.channelsPerFrame;
    }

    // Levels: every input channel at its input's volume, crossing to the
    // output channel of its offset; output channels and master as set.
    m_mixer = std::make_unique<KVRAudioMixer>(inputChannels, outputChannels);
    const size_t columns = size_t(outputChannels) + 1;
    std::vector<float> levels(size_t(inputChannels + 1) * columns, 0.0f);
    levels.back() = float(m_outputVolume);
    for (uint32_t o = 0; o < outputChannels; ++o)
        levels[size_t(inputChannels) * columns + o] = 1.0f;
    uint64_t firstChannel = 0;
    for (const auto &context : m_inputs) {
        const uint64_t offset = context->outputChannelOffset();
        for (uint32_t k = 0; k < context->outputFormat().channelsPerFrame; ++k) {
            const uint64_t row = firstChannel + k;
            levels[row * columns + outputChannels] = float(context->volume());
            if (offset + k < outputChannels)
                levels[row * columns + offset + k] = 1.0f;
        }
        firstChannel += context->outputFormat().channelsPerFrame;
    }
    m_mixer->setLevels(std::move(levels));

    // The output stage turns the mix into the output format.
    if (!(m_mixerFormat == m_outputFormat)) {
        auto converter = KVRAudioConverter::create(m_mixerFormat, m_outputFormat);
        if (!converter) {
            logFailure(QStringLiteral("Could not set output format on Output AU. Error: %1").arg(converter.error().code()),
                       0, true);
            return false;
        }
        m_outputConverter = std::move(*converter);
    }
    m_mixBuffer.assign(size_t(outputChannels) * kMaximumFramesPerSlice, 0.0f);
    m_outputBuffer.assign(size_t(kMaximumFramesPerSlice) * m_outputFormat.bytesPerPacket
                              * KVRAudioConverter::planeCount(m_outputFormat),
                          0);
    m_mixerInputs.assign(inputChannels, nullptr);
    return true;
}

bool KVRAudioEngine::stop()
{
    return false;
}

// --- Sync ---

int32_t KVRAudioEngine::outputTimescale() const
{
    const double rate = m_outputFormat.sampleRate;
    return rate >= 1 && rate <= INT32_MAX ? int32_t(std::lround(rate)) : 48000;
}

void KVRAudioEngine::setSyncTime(const MediaTime &time)
{
    m_syncTime = time.convertScale(outputTimescale(), MediaTime::Rounding::QuickTime);
    for (const auto &context : m_inputs) {
        context->setAudioSyncToken(0);
        context->setSamplesToDrop(0);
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
    if (!input.presentationTime.isNumeric() || !m_syncTime.isNumeric())
        return true;
    const int32_t timescale = outputTimescale();
    const int64_t p = input.presentationTime.convertScale(timescale, MediaTime::Rounding::QuickTime).value();
    const int64_t s = m_syncTime.convertScale(timescale, MediaTime::Rounding::QuickTime).value();

    if (context.audioSyncToken() == 0) {
        context.setAudioSyncToken(1);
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
                    const uint64_t bytes = std::min(wanted, room);
                    std::memset(buffer->getWritePointer(), 0, bytes);
                    buffer->advanceWritePointer(bytes);
                }
            }
        }
    }
    if (p < s) {
        const uint64_t early = uint64_t(s - p);
        if (input.duration.isNumeric()) {
            const int64_t duration = input.duration.convertScale(timescale, MediaTime::Rounding::QuickTime).value();
            if (int64_t(early) >= duration)
                return false;
        }
        // Every format, compressed ones included: the decoders here remove
        // no priming of their own, so their first frame is the first
        // packet's time.
        context.setSamplesToDrop(early);
    }
    return true;
}

// --- Processing ---

void KVRAudioEngine::processBuffer(const platform::SampleBuffer &buffer, std::size_t inputIndex, bool sync)
{
    if (inputIndex >= m_inputs.size())
        return;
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
    if (context.audioConverter())
        convert(context, input);
    else
        passThrough(context, input);
}

void KVRAudioEngine::convert(KVRAudioInputContext &context, const Input &input)
{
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
            const uint64_t room = buffers.front()->bufferSize() / frameBytes;
            const int64_t frames = converter.drain(planes.data(), uint32_t(std::min<uint64_t>(room, UINT32_MAX)));
            if (frames < 0) {
                logFailure(QStringLiteral("Could not convert audio to output format. AudioConverter error: %1").arg(frames),
                           1, true);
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
                if (dropped && kept)
                    std::memmove(planes[p], planes[p] + dropped * frameBytes, kept * frameBytes);
                buffers[p]->advanceWritePointer(kept * frameBytes);
            }
            processGraph();
        }
    }
    if (m_mixer)
        processGraph();
}

void KVRAudioEngine::passThrough(KVRAudioInputContext &context, const Input &input)
{
    const AudioStreamBasicDescription &format = context.format();
    const uint32_t planeCount = KVRAudioConverter::planeCount(format);
    const uint64_t frameBytes = planeFrameBytes(format);
    if (frameBytes == 0)
        return;
    const uint8_t *bytes = input.bytes;
    uint64_t frames = input.frames;
    if (input.sampleBuffer) {
        const platform::BlockBuffer &data = input.sampleBuffer->dataBuffer();
        bytes = data.data();
        frames = data.size() / (frameBytes * planeCount);
        if (input.sampleBuffer->sampleCount() > 0)
            frames = std::min<uint64_t>(frames, uint64_t(input.sampleBuffer->sampleCount()));
    }
    if (!bytes)
        return;
    const uint64_t dropped = std::min(frames, context.samplesToDrop());
    context.setSamplesToDrop(context.samplesToDrop() - dropped);
    std::array<const uint8_t *, KVRAudioConverter::kMaxChannels> planes{};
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
    const uint64_t step = buffers.front()->bufferSize() / frameBytes;
    for (uint64_t done = 0; done < frames;) {
        const uint64_t n = std::min(step, frames - done);
        for (size_t p = 0; p < buffers.size(); ++p) {
            std::memcpy(buffers[p]->getWritePointer(), planes[p] + done * frameBytes, n * frameBytes);
            buffers[p]->advanceWritePointer(n * frameBytes);
        }
        done += n;
        processGraph();
    }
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
    if (planeCount > 1)
        m_outputBuffer.resize(size_t(kMaximumFramesPerSlice) * frameBytes * planeCount);
    for (uint64_t done = 0; done < frames && m_outputCallback;) {
        const uint64_t n = std::min<uint64_t>(kMaximumFramesPerSlice, frames - done);
        if (planeCount == 1) {
            m_outputCallback(planes[0] + done * frameBytes, uint32_t(n * frameBytes));
        } else {
            for (uint32_t p = 0; p < planeCount; ++p)
                std::memcpy(m_outputBuffer.data() + p * n * frameBytes, planes[p] + done * frameBytes, n * frameBytes);
            m_outputCallback(m_outputBuffer.data(), uint32_t(n * frameBytes * planeCount));
        }
        done += n;
    }
}

void KVRAudioEngine::deliverSilence(uint64_t frames)
{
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
    bufferList.clear();
    if (inputIndex >= m_inputs.size())
        return;
    const KVRAudioInputContext &context = *m_inputs[inputIndex];
    const AudioStreamBasicDescription &format = context.outputFormat();
    const uint64_t frameBytes = planeFrameBytes(format);
    const bool planar = KVRAudioConverter::planeCount(format) > 1
        || (format.formatFlags & platform::kAudioFormatFlagIsNonInterleaved);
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
    if (!m_mixer || m_preparedInputs == 0)
        return;
    uint64_t available = UINT64_MAX;
    for (std::size_t i = 0; i < m_preparedInputs; ++i) {
        const KVRAudioInputContext &context = *m_inputs[i];
        available = std::min<uint64_t>(available, context.circularBuffers().front()->availableBytesForReading()
                                                      / context.outputFormat().bytesPerPacket);
    }
    const uint32_t outputChannels = m_mixer->outputChannelCount();
    const uint64_t outputFrameBytes = planeFrameBytes(m_outputFormat);
    const uint32_t outputPlanes = KVRAudioConverter::planeCount(m_outputFormat);
    std::vector<float *> mix(outputChannels);
    std::vector<uint8_t *> outputPlanePointers(outputPlanes);

    for (uint64_t remaining = available; remaining > 0;) {
        const uint32_t chunk = uint32_t(std::min<uint64_t>(remaining, kMaximumFramesPerSlice));
        // The mixer reads each input channel where its circular buffer holds it.
        size_t channel = 0;
        for (std::size_t i = 0; i < m_preparedInputs; ++i) {
            feedAudioBufferList(m_bufferList, chunk, i);
            for (const AudioBuffer &buffer : m_bufferList)
                m_mixerInputs[channel++] = reinterpret_cast<const float *>(buffer.data);
        }
        // The mix lies plane after plane, so that a planar float output needs
        // no further step.
        for (uint32_t o = 0; o < outputChannels; ++o)
            mix[o] = m_mixBuffer.data() + size_t(o) * chunk;
        m_mixer->render(m_mixerInputs.data(), mix.data(), chunk);

        const uint8_t *rendered = reinterpret_cast<const uint8_t *>(m_mixBuffer.data());
        uint64_t renderedFrames = chunk;
        int error = 0;
        if (m_outputConverter) {
            for (uint32_t p = 0; p < outputPlanes; ++p)
                outputPlanePointers[p] = m_outputBuffer.data() + size_t(p) * chunk * outputFrameBytes;
            error = m_outputConverter->fillFromPlanes(reinterpret_cast<const uint8_t *const *>(mix.data()), chunk);
            const int64_t converted = error ? 0 : m_outputConverter->drain(outputPlanePointers.data(), chunk);
            m_outputConverter->discardInput();
            if (converted < 0)
                error = int(converted);
            renderedFrames = converted > 0 ? uint64_t(converted) : 0;
            rendered = m_outputBuffer.data();
        }
        m_sampleTime += chunk;
        if (error) {
            logFailure(QStringLiteral("AudioUnit rendering failed. Error: %1").arg(error), 0, true);
        } else if (m_outputCallback && renderedFrames > 0) {
            m_outputCallback(rendered, uint32_t(renderedFrames * outputFrameBytes * outputPlanes));
        }
        for (std::size_t i = 0; i < m_preparedInputs; ++i) {
            const KVRAudioInputContext &context = *m_inputs[i];
            for (const auto &buffer : context.circularBuffers())
                buffer->advanceReadPointer(uint64_t(chunk) * context.outputFormat().bytesPerPacket);
        }
        remaining -= chunk;
    }
}

// --- Volume and meters ---

void KVRAudioEngine::getLevelMeterDBValues(float *values) const
{
    if (!values || m_inputs.empty())
        return;
    for (uint32_t c = 0; c < m_inputs.front()->format().channelsPerFrame; ++c)
        values[c] = kLevelMeterFloorDB;
}

void KVRAudioEngine::setVolume(double volume, uint32_t inputChannel)
{
    if (!m_mixer)
        return;
    const uint32_t inputs = m_mixer->inputChannelCount();
    const uint32_t outputs = m_mixer->outputChannelCount();
    const uint32_t output = inputChannel % 2;
    if (inputChannel >= inputs || output >= outputs)
        return;
    std::vector<float> levels = m_mixer->levels();
    levels[size_t(inputChannel) * (outputs + 1) + output] = float(clampVolume(volume));
    m_mixer->setLevels(std::move(levels));
}
