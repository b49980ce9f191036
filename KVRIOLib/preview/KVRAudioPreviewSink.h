#pragma once

#include "platform/AudioStreamBasicDescription.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KVRAudioPreviewSink;

// One buffer of a sink: memory of a fixed capacity and the number of bytes
// of it to play. Allocated by its sink, which owns it; the preview fills it
// while it is not queued.
struct KVRAudioPreviewBuffer
{
    explicit KVRAudioPreviewBuffer(uint32_t capacity) : data(capacity) {}

    uint32_t capacity() const { return uint32_t(data.size()); }

    std::vector<uint8_t> data;
    uint32_t byteSize = 0;
};

// An output of preview sound: plays the buffers queued on it, in order, and
// hands each back through the output callback once it has been played, so
// that its owner can fill it and queue it again.
//
//     auto sink = KVRAudioPreviewSink::createForDefaultOutput(format, callback);
//     auto *buffer = sink->allocateBuffer(3200);
//     ... fill buffer->data, set buffer->byteSize ...
//     sink->enqueueBuffer(buffer);
//     sink->start();
//
// Threads. The output callback runs on the sink's own thread, never on the
// thread that made the sink, and never on two threads at once. The other
// members may be called from any thread, the callback included (the owner
// serialises its own calls), except the destructor, which never runs in the
// callback: it stops the sink at once, and when it returns no callback runs
// and none will; the buffers go with the sink.
class KVRAudioPreviewSink
{
public:
    // Status of the calls below: 0 done, anything else refused.
    static constexpr int kNoError = 0;
    static constexpr int kParameterError = -50;     // bad value or buffer
    static constexpr int kInvalidBufferError = -66687; // not a buffer of this sink
    static constexpr int kDisposedError = -66686;   // the output has failed for good

    using OutputCallback = std::function<void(KVRAudioPreviewSink *sink, KVRAudioPreviewBuffer *buffer)>;
    // Makes a sink for a stream description; none when it cannot be made.
    using Factory = std::function<std::unique_ptr<KVRAudioPreviewSink>(const platform::AudioStreamBasicDescription &,
                                                                       OutputCallback)>;

    // A sink on the machine's default audio output; where there is no
    // output device, a null sink that plays silently at the format's pace
    // (said once per process on the console). None when the format is not
    // packed interleaved linear PCM the output can take.
    static std::unique_ptr<KVRAudioPreviewSink>
    createForDefaultOutput(const platform::AudioStreamBasicDescription &format, OutputCallback callback);
    static Factory defaultFactory();

    virtual ~KVRAudioPreviewSink();

    KVRAudioPreviewSink(const KVRAudioPreviewSink &) = delete;
    KVRAudioPreviewSink &operator=(const KVRAudioPreviewSink &) = delete;

    // A new buffer of that many bytes, owned by the sink; null when it
    // cannot be made (a capacity of 0 included).
    virtual KVRAudioPreviewBuffer *allocateBuffer(uint32_t capacity);
    // Queues a buffer of this sink (byteSize of at most its capacity) for
    // playing after those queued before it.
    virtual int enqueueBuffer(KVRAudioPreviewBuffer *buffer) = 0;

    // start: plays the queued buffers (again). pause: holds playing where it
    // is. stop: plays what is queued now, then holds; buffers queued later
    // wait for the next start.
    virtual int start() = 0;
    virtual int pause() = 0;
    virtual int stop() = 0;
    // Drops every buffer queued and not yet played through (the one playing
    // included) and hands each back through the output callback, on the
    // sink's thread, before it returns; the sink then plays, holds or stops
    // as before with the buffers queued next. Never from the callback.
    virtual int reset() = 0;
    // Linear gain, 0 to 1.
    virtual int setVolume(double volume) = 0;

protected:
    KVRAudioPreviewSink() = default;

    // Whether the buffer was allocated by this sink.
    bool ownsBuffer(const KVRAudioPreviewBuffer *buffer) const;

private:
    mutable std::mutex m_buffersMutex;
    std::vector<std::unique_ptr<KVRAudioPreviewBuffer>> m_buffers;
};
