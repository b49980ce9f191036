/*
 * Keeps the buffers that a sink hands out and picks which kind of sink to make. Buffers are added
 * by allocateBuffer() and stay until the sink is destroyed, so ownsBuffer() can recognise them by
 * address. createForDefaultOutput() chooses by whether a default output device exists, and
 * defaultFactory() wraps it as a function object.
 */
#include "KVRIOLib/preview/KVRAudioPreviewSink.h"

#include "KVRIOLib/preview/KVRAudioPreviewNullSink.h"
#include "KVRIOLib/preview/KVRAudioPreviewOutputSink.h"
#include "KVRIOLib/render/KVRConsole.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <algorithm>
#include <mutex>
#include <new>

KVRAudioPreviewSink::~KVRAudioPreviewSink() = default;

KVRAudioPreviewBuffer *KVRAudioPreviewSink::allocateBuffer(uint32_t capacity)
{
    if (capacity == 0)
        return nullptr;
    std::lock_guard locker(m_buffersMutex);
    try {
        // Each buffer has its own heap allocation, so pointers already given out stay valid when
        // the vector grows.
        m_buffers.push_back(std::make_unique<KVRAudioPreviewBuffer>(capacity));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return m_buffers.back().get();
}

bool KVRAudioPreviewSink::ownsBuffer(const KVRAudioPreviewBuffer *buffer) const
{
    std::lock_guard locker(m_buffersMutex);
    // Only addresses are compared, so an unknown pointer is not dereferenced.
    return buffer
        && std::any_of(m_buffers.begin(), m_buffers.end(), [buffer](const auto &own) { return own.get() == buffer; });
}

std::unique_ptr<KVRAudioPreviewSink>
KVRAudioPreviewSink::createForDefaultOutput(const platform::AudioStreamBasicDescription &format,
                                            OutputCallback callback)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    // When a device exists but refuses the format, the result is null; the silent sink is not used
    // as a fallback.
    if (!device.isNull())
        return KVRAudioPreviewOutputSink::create(device, format, std::move(callback));

    // Machines without a sound device still preview: the sound is paced and
    // dropped, so the picture and everything else behave as with a device.
    static std::once_flag said;
    std::call_once(said, [] {
        KVRConsole::log(QStringLiteral("No audio output device: preview sound is played silently"));
    });
    return KVRAudioPreviewNullSink::create(format, std::move(callback));
}

KVRAudioPreviewSink::Factory KVRAudioPreviewSink::defaultFactory()
{
    return [](const platform::AudioStreamBasicDescription &format, OutputCallback callback) {
        return createForDefaultOutput(format, std::move(callback));
    };
}
