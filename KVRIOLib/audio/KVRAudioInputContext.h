#pragma once

#include "KVRIOLib/audio/KVRAudioConverter.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "platform/AudioStreamBasicDescription.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <vector>

// The state of one input of a KVRAudioEngine: the format its audio arrives
// in, the format it is converted to, its volume and first output channel,
// and the converted audio waiting to be mixed or handed out.
//
// Owned by its engine and used on the engine's queue only.
class KVRAudioInputContext
{
public:
    KVRAudioInputContext() = default;

    KVRAudioInputContext(const KVRAudioInputContext &) = delete;
    KVRAudioInputContext &operator=(const KVRAudioInputContext &) = delete;

    // 0 arms the one-time alignment of this input to the engine's sync time;
    // the first buffer processed with sync after that sets it.
    int64_t audioSyncToken() const { return m_audioSyncToken; }
    void setAudioSyncToken(int64_t token) { m_audioSyncToken = token; }

    // Decoder configuration of compressed formats (AAC, Apple Lossless).
    const QByteArray &magicCookie() const { return m_magicCookie; }
    void setMagicCookie(const QByteArray &cookie) { m_magicCookie = cookie; }

    // 0.5 until the engine sets the volume given when the input is added.
    double volume() const { return m_volume; }
    void setVolume(double volume) { m_volume = volume; }

    // The output channel that this input's first channel goes to.
    uint64_t outputChannelOffset() const { return m_outputChannelOffset; }
    void setOutputChannelOffset(uint64_t offset) { m_outputChannelOffset = offset; }

    // From format() to outputFormat(); none when the two are equal.
    KVRAudioConverter *audioConverter() const { return m_audioConverter.get(); }
    void setAudioConverter(std::unique_ptr<KVRAudioConverter> converter) { m_audioConverter = std::move(converter); }

    // Converted audio in outputFormat(): one buffer per channel when it is not
    // interleaved, else one. Empty until the engine starts.
    const std::vector<std::unique_ptr<KVRCircularBuffer>> &circularBuffers() const { return m_circularBuffers; }
    void setCircularBuffers(std::vector<std::unique_ptr<KVRCircularBuffer>> buffers)
    {
        m_circularBuffers = std::move(buffers);
    }

    // Sample frames still to discard from the start of the converted audio.
    uint64_t samplesToDrop() const { return m_samplesToDrop; }
    void setSamplesToDrop(uint64_t frames) { m_samplesToDrop = frames; }

    // The format of the audio given to this input.
    const platform::AudioStreamBasicDescription &format() const { return m_format; }
    void setFormat(const platform::AudioStreamBasicDescription &format) { m_format = format; }

    // The format of the audio in the circular buffers.
    const platform::AudioStreamBasicDescription &outputFormat() const { return m_outputFormat; }
    void setOutputFormat(const platform::AudioStreamBasicDescription &format) { m_outputFormat = format; }

private:
    int64_t m_audioSyncToken = 0;
    QByteArray m_magicCookie;
    double m_volume = 0.5;
    uint64_t m_outputChannelOffset = 0;
    std::unique_ptr<KVRAudioConverter> m_audioConverter;
    std::vector<std::unique_ptr<KVRCircularBuffer>> m_circularBuffers;
    uint64_t m_samplesToDrop = 0;
    platform::AudioStreamBasicDescription m_format;
    platform::AudioStreamBasicDescription m_outputFormat;
};
