// The clip preview layer's sound: a sink with three one-second buffers that
// come back empty into free slots, or take the one chunk that waits.

#include "KVRIOLib/preview/KVRAssetPlayerLayer.h"

#include "KVRIOLib/render/KVRConsole.h"

#include <algorithm>

void KVRAssetPlayerLayer::configureAudioQueueLocked()
{
    destroyAudioQueueLocked();
    if (!m_sinkFactory || m_asbd.bytesPerPacket == 0)
        return;
    // The sink calls back on its own thread for as long as it exists; it is
    // destroyed before this layer is.
    std::unique_ptr<KVRAudioPreviewSink> sink =
        m_sinkFactory(m_asbd, [this](KVRAudioPreviewSink *sink, KVRAudioPreviewBuffer *buffer) {
            audioQueueOutputCallbackWithAvailableBuffer(sink, buffer);
        });
    if (!sink)
        return; // the clip plays without sound

    const uint64_t capacity = uint64_t(kAudioBufferFrames) * m_asbd.bytesPerPacket;
    if (capacity > UINT32_MAX)
        return;
    const uint64_t priming = std::min<uint64_t>(uint64_t(kPrimingFrames) * m_asbd.bytesPerPacket, capacity);
    for (int i = 0; i < kAudioBufferCount; ++i) {
        KVRAudioPreviewBuffer *buffer = sink->allocateBuffer(uint32_t(capacity));
        if (!buffer)
            continue; // the others play without it
        std::fill_n(buffer->data.begin(), priming, uint8_t(0));
        buffer->byteSize = uint32_t(priming);
        if (const int status = sink->enqueueBuffer(buffer); status != KVRAudioPreviewSink::kNoError)
            KVRConsole::logf("Enqueue error: %i", status);
    }
    {
        std::lock_guard audioLocker(m_audioMutex);
        m_audioQueueBuffers.fill(nullptr);
        m_audioPointer.clear();
        m_hasAudioPointer = false;
        m_audioPointerSize = 0;
    }
    // Started by the first tick after play.
    m_audioPreviewQueue = std::move(sink);
}

void KVRAssetPlayerLayer::destroyAudioQueueLocked()
{
    // The sink's destructor waits for a buffer being handed back, which
    // takes the audio lock: never destroyed under it.
    m_audioPreviewQueue.reset();
    std::lock_guard audioLocker(m_audioMutex);
    m_audioQueueBuffers.fill(nullptr);
    m_audioPointer.clear();
    m_hasAudioPointer = false;
    m_audioPointerSize = 0;
}

void KVRAssetPlayerLayer::audioQueueOutputCallbackWithAvailableBuffer(KVRAudioPreviewSink *sink,
                                                                      KVRAudioPreviewBuffer *buffer)
{
    if (!sink || !buffer)
        return;
    std::lock_guard audioLocker(m_audioMutex);
    if (m_hasAudioPointer) {
        const std::size_t bytes = std::min<std::size_t>(m_audioPointer.size(), buffer->capacity());
        std::copy_n(m_audioPointer.begin(), bytes, buffer->data.begin());
        buffer->byteSize = uint32_t(bytes);
        m_audioPointer.clear();
        m_hasAudioPointer = false;
        if (const int status = sink->enqueueBuffer(buffer); status != KVRAudioPreviewSink::kNoError)
            KVRConsole::logf("Enqueue error: %i", status);
        return;
    }
    const auto slot = std::find(m_audioQueueBuffers.begin(), m_audioQueueBuffers.end(), nullptr);
    if (slot != m_audioQueueBuffers.end())
        *slot = buffer;
}

std::vector<uint8_t> KVRAssetPlayerLayer::waitingAudioChunk() const
{
    std::lock_guard audioLocker(m_audioMutex);
    return m_hasAudioPointer ? m_audioPointer : std::vector<uint8_t>();
}
