#pragma once

#include "KVRIOLib/preview/KVRAudioPreviewSink.h"

#include "platform/AudioStreamBasicDescription.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The sound of a clip preview on the default audio output. Its owner hands
// it one chunk of linear PCM for every picture it shows; the preview keeps
// only the three newest chunks, so that the sound follows the picture
// instead of falling behind, and plays silence whenever no chunk waits.
//
//     KVRAudioPreview preview;
//     preview.setPreferedAudioSamplesPerAudioBuffer(1920);   // 25 frames/s at 48 kHz
//     preview.configureAudioPreviewWithAudioStreamBasicDescription(format);
//     ... per picture: preview.addPointer(samples, byteCount);
//     preview.destroyAudioPreviewQueue();                      // clip done
//
// The output is a sink with three buffers that it hands back one by one as
// they have been played; each is then filled with the oldest waiting chunk,
// or with silence, and queued again.
//
// Chunks are copied when they are added: the caller's memory (a session's
// audio pull, valid only until its next pull) may be reused or freed at
// once. The copies go into memory the preview keeps and reuses, so steady
// playing allocates nothing per chunk.
//
// Threads. addPointer runs on the owner's thread (a timer queue). The other
// operations are the owner's too, from any thread, serialised against each
// other by the preview. The fill step runs on the sink's thread. One lock
// guards the waiting chunks between addPointer and the fill step, and the
// fill step lets it go before it queues the buffer again.
class KVRAudioPreview
{
public:
    static constexpr int kBufferCount = 3;
    // Chunks kept waiting; older ones are dropped.
    static constexpr std::size_t kMaximumPendingChunks = 3;
    static constexpr int32_t kDefaultSamplesPerAudioBuffer = 800;

    // Plays on the default output (a null sink where there is none).
    KVRAudioPreview();
    // Plays on the sinks the factory makes (tests; other outputs).
    explicit KVRAudioPreview(KVRAudioPreviewSink::Factory sinkFactory);
    // Destroys the sink at once.
    ~KVRAudioPreview();

    KVRAudioPreview(const KVRAudioPreview &) = delete;
    KVRAudioPreview &operator=(const KVRAudioPreview &) = delete;

    // Makes the sink for the stream (linear PCM), with three buffers of
    // preferedAudioSamplesPerAudioBuffer × bytes per packet each, fills and
    // queues them and starts playing. A sink already made is destroyed
    // first. When no sink can be made the preview stays unconfigured and
    // silent; a buffer that cannot be allocated is left out of the cycle.
    void configureAudioPreviewWithAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &format);
    // Whether a sink exists.
    bool isConfigured() const;

    // Start, pause or stop the sink (a stop lets the queued buffers play).
    void start();
    void pause();
    void stop();

    // Copies a chunk of `size` bytes (in the configured format) to the
    // waiting chunks and drops all but the three newest. A size of 0 (or no
    // memory) changes nothing. The caller's memory is free again on return.
    void addPointer(const void *data, uint64_t size);

    // The fill step, called by the sink with a buffer that has been played:
    // the oldest waiting chunk (at most the buffer's capacity, in whole
    // sample frames) or silence over the whole capacity, then queued on the
    // sink again; "Enqueue error: <status>" on the console when the sink
    // refuses it, and that buffer leaves the cycle. The sink's thread.
    void audioQueueOutputCallbackWithAvailableBuffer(KVRAudioPreviewSink *sink, KVRAudioPreviewBuffer *buffer);

    // Destroys the sink at once, with its buffers, and drops the waiting
    // chunks (they are in this clip's format). The preview may then be
    // configured again.
    void destroyAudioPreviewQueue();

    // Sample frames per buffer; 800 at first. Takes effect at the next
    // configuration. Values below 1 leave the next configuration undone.
    int32_t preferedAudioSamplesPerAudioBuffer() const;
    void setPreferedAudioSamplesPerAudioBuffer(int32_t samples);

    // Linear gain, 1.0 at first. The setter clamps to 0-1, skips changes
    // smaller than 0.01 and applies the value to the sink (now, or when it
    // is made); "Failed to update preview volume" on the console when the
    // sink refuses it.
    double volume() const;
    void setVolume(double volume);

    // Chunks waiting to be played (diagnostics, tests).
    std::size_t pendingChunkCount() const;

private:
    void destroyLocked();
    void applyVolumeLocked();

    const KVRAudioPreviewSink::Factory m_sinkFactory;

    // The sink and its settings; guarded by m_controlMutex (the owner's calls).
    mutable std::mutex m_controlMutex;
    std::unique_ptr<KVRAudioPreviewSink> m_audioPreviewQueue;
    std::array<KVRAudioPreviewBuffer *, kBufferCount> m_audioQueueBuffers{};
    double m_volume = 1.0;
    int32_t m_preferedAudioSamplesPerAudioBuffer = kDefaultSamplesPerAudioBuffer;

    // Of the configured format, for addPointer and the fill step; 0 while
    // unconfigured.
    std::atomic<uint32_t> m_bytesPerFrame{0};
    std::atomic<uint32_t> m_bufferCapacity{0};

    // The waiting chunks, oldest first, and spare memory for the next ones;
    // guarded by m_pendingMutex (addPointer and the fill step).
    mutable std::mutex m_pendingMutex;
    std::deque<std::vector<uint8_t>> m_pendingChunks;
    std::vector<std::vector<uint8_t>> m_spareChunks;
};
