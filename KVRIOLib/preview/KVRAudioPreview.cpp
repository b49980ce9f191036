/*
 * Circulates a fixed set of sink buffers and fills them from a short queue of copied PCM chunks.
 * addPointer appends a copy at the back of the queue; the sink's callback takes the front chunk,
 * copies it into the returned buffer and queues that buffer again. Used and dropped chunk vectors
 * return to a spare list, which shares m_pendingMutex with the queue. The sink, volume and
 * preferred buffer size are under m_controlMutex, which the callback never takes; code that needs
 * both locks takes the control lock first. The frame and buffer sizes reach addPointer and the
 * callback as atomics.
 */
#include "KVRIOLib/preview/KVRAudioPreview.h"

#include "KVRIOLib/render/KVRConsole.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Enough spare chunk memory for the waiting chunks, the one being added and
// the one being copied out.
constexpr std::size_t kMaximumSpareChunks = KVRAudioPreview::kMaximumPendingChunks + 2;

} // namespace

KVRAudioPreview::KVRAudioPreview()
    : KVRAudioPreview(KVRAudioPreviewSink::defaultFactory())
{
}

KVRAudioPreview::KVRAudioPreview(KVRAudioPreviewSink::Factory sinkFactory)
    : m_sinkFactory(std::move(sinkFactory))
{
}

KVRAudioPreview::~KVRAudioPreview()
{
    destroyAudioPreviewQueue();
}

void KVRAudioPreview::configureAudioPreviewWithAudioStreamBasicDescription(
    const platform::AudioStreamBasicDescription &format)
{
    std::lock_guard locker(m_controlMutex);
    // A second configuration replaces the first rather than leaving it
    // playing with nobody to destroy it.
    if (m_audioPreviewQueue)
        destroyLocked();

    // The floor of 0 keeps a negative sample count from becoming a huge unsigned product. 1920
    // samples of 4-byte packets give 7680 bytes.
    const uint64_t capacity = uint64_t(std::max(m_preferedAudioSamplesPerAudioBuffer, 0)) * format.bytesPerPacket;
    if (capacity == 0 || capacity > UINT32_MAX || !m_sinkFactory)
        return;
    // Set before any buffer is queued, because the fill step uses this size to cut chunks to whole
    // frames.
    m_bytesPerFrame = std::max<uint32_t>(format.bytesPerPacket, 1);
    m_bufferCapacity = uint32_t(capacity);

    std::unique_ptr<KVRAudioPreviewSink> sink =
        m_sinkFactory(format, [this](KVRAudioPreviewSink *sink, KVRAudioPreviewBuffer *buffer) {
            audioQueueOutputCallbackWithAvailableBuffer(sink, buffer);
        });
    if (!sink) {
        m_bytesPerFrame = 0;
        m_bufferCapacity = 0;
        return;
    }
    // Priming runs the ordinary fill step on this thread: chunks that already wait go out first,
    // and the remaining buffers get silence. The step takes only m_pendingMutex, so it can run
    // under the control lock held here.
    for (KVRAudioPreviewBuffer *&buffer : m_audioQueueBuffers) {
        buffer = sink->allocateBuffer(uint32_t(capacity));
        if (buffer)
            audioQueueOutputCallbackWithAvailableBuffer(sink.get(), buffer);
    }
    m_audioPreviewQueue = std::move(sink);
    // A volume set while there was no sink was only stored, so it is applied here, ahead of
    // start().
    if (m_volume != 1.0)
        applyVolumeLocked();
    m_audioPreviewQueue->start();
}

bool KVRAudioPreview::isConfigured() const
{
    std::lock_guard locker(m_controlMutex);
    return m_audioPreviewQueue != nullptr;
}

void KVRAudioPreview::start()
{
    std::lock_guard locker(m_controlMutex);
    if (m_audioPreviewQueue)
        m_audioPreviewQueue->start();
}

void KVRAudioPreview::pause()
{
    std::lock_guard locker(m_controlMutex);
    if (m_audioPreviewQueue)
        m_audioPreviewQueue->pause();
}

void KVRAudioPreview::stop()
{
    std::lock_guard locker(m_controlMutex);
    if (m_audioPreviewQueue)
        m_audioPreviewQueue->stop();
}

void KVRAudioPreview::addPointer(const void *data, uint64_t size)
{
    if (size == 0 || !data)
        return;
    // Only a buffer's worth of a chunk is ever played.
    const uint32_t capacity = m_bufferCapacity;
    // While unconfigured the capacity is 0 and the chunk is kept whole. With a capacity of 7680, a
    // chunk of 10000 bytes is cut to 7680.
    const std::size_t kept = std::size_t(capacity > 0 ? std::min<uint64_t>(size, capacity) : size);

    std::vector<uint8_t> chunk;
    {
        // Only the spare vector is taken under the lock; the bytes are copied without it, so a
        // long copy does not hold up the sink's thread.
        std::lock_guard locker(m_pendingMutex);
        if (!m_spareChunks.empty()) {
            chunk = std::move(m_spareChunks.back());
            m_spareChunks.pop_back();
        }
    }
    try {
        const auto *bytes = static_cast<const uint8_t *>(data);
        chunk.assign(bytes, bytes + kept); // reuses the spare's memory
    } catch (const std::bad_alloc &) {
        // Out of memory loses this chunk and the spare vector with it; the waiting chunks stay as
        // they were.
        return;
    }

    std::lock_guard locker(m_pendingMutex);
    m_pendingChunks.push_back(std::move(chunk));
    while (m_pendingChunks.size() > kMaximumPendingChunks) {
        if (m_spareChunks.size() < kMaximumSpareChunks)
            m_spareChunks.push_back(std::move(m_pendingChunks.front()));
        m_pendingChunks.pop_front();
    }
}

void KVRAudioPreview::audioQueueOutputCallbackWithAvailableBuffer(KVRAudioPreviewSink *sink,
                                                                  KVRAudioPreviewBuffer *buffer)
{
    if (!sink || !buffer)
        return;
    // The size is 0 while unconfigured; the floor of 1 keeps the modulo below from dividing by
    // zero.
    const uint32_t frameBytes = std::max<uint32_t>(m_bytesPerFrame, 1);
    bool filled = false;
    {
        std::lock_guard locker(m_pendingMutex);
        if (!m_pendingChunks.empty()) {
            std::vector<uint8_t> &chunk = m_pendingChunks.front();
            // Whole sample frames only: a stray byte would shift every
            // sample after it.
            uint32_t count = uint32_t(std::min<std::size_t>(chunk.size(), buffer->capacity()));
            // With 4-byte frames, 1003 bytes become 1000. A chunk shorter than one frame becomes
            // 0, and the buffer gets silence.
            count -= count % frameBytes;
            if (count > 0) {
                std::memcpy(buffer->data.data(), chunk.data(), count);
                buffer->byteSize = count;
                filled = true;
            }
            // The chunk is used up even when only part of it fitted; the rest is not carried into
            // the next buffer.
            if (m_spareChunks.size() < kMaximumSpareChunks)
                m_spareChunks.push_back(std::move(chunk));
            m_pendingChunks.pop_front();
        }
    }
    // Silence of full length keeps the buffers returning at their usual pace; an empty buffer
    // would take no time to play.
    if (!filled) {
        std::memset(buffer->data.data(), 0, buffer->capacity());
        buffer->byteSize = buffer->capacity();
    }
    const int status = sink->enqueueBuffer(buffer);
    if (status != KVRAudioPreviewSink::kNoError)
        KVRConsole::logf("Enqueue error: %i", status);
}

void KVRAudioPreview::destroyAudioPreviewQueue()
{
    std::lock_guard locker(m_controlMutex);
    destroyLocked();
}

void KVRAudioPreview::destroyLocked()
{
    // The sink's destructor waits for a fill step in progress; the fill step
    // never takes the control lock, so holding it here is safe.
    m_audioPreviewQueue.reset();
    // Cleared only after the sink is gone, since until then the fill step could still read the
    // frame size.
    m_audioQueueBuffers.fill(nullptr);
    m_bytesPerFrame = 0;
    m_bufferCapacity = 0;

    std::lock_guard pendingLocker(m_pendingMutex);
    while (!m_pendingChunks.empty()) {
        if (m_spareChunks.size() < kMaximumSpareChunks)
            m_spareChunks.push_back(std::move(m_pendingChunks.front()));
        m_pendingChunks.pop_front();
    }
}

int32_t KVRAudioPreview::preferedAudioSamplesPerAudioBuffer() const
{
    std::lock_guard locker(m_controlMutex);
    return m_preferedAudioSamplesPerAudioBuffer;
}

void KVRAudioPreview::setPreferedAudioSamplesPerAudioBuffer(int32_t samples)
{
    std::lock_guard locker(m_controlMutex);
    m_preferedAudioSamplesPerAudioBuffer = samples;
}

double KVRAudioPreview::volume() const
{
    std::lock_guard locker(m_controlMutex);
    return m_volume;
}

void KVRAudioPreview::setVolume(double volume)
{
    // NaN compares false with everything, so neither the clamp nor the threshold below would stop
    // it from being stored.
    if (std::isnan(volume))
        return;
    volume = std::clamp(volume, 0.0, 1.0);
    std::lock_guard locker(m_controlMutex);
    // Measured from the last stored value, so small steps add up: from 0.500, 0.505 is skipped,
    // but 0.512 after it is applied.
    if (std::abs(volume - m_volume) < 0.01)
        return;
    m_volume = volume;
    if (m_audioPreviewQueue)
        applyVolumeLocked();
}

// The caller holds m_controlMutex and has checked that a sink exists.
void KVRAudioPreview::applyVolumeLocked()
{
    if (m_audioPreviewQueue->setVolume(m_volume) != KVRAudioPreviewSink::kNoError)
        KVRConsole::log(QStringLiteral("Failed to update preview volume"));
}

std::size_t KVRAudioPreview::pendingChunkCount() const
{
    std::lock_guard locker(m_pendingMutex);
    return m_pendingChunks.size();
}
