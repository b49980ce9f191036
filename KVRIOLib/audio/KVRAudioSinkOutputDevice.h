#pragma once

#include "KVRIOLib/audio/KVRAudioOutputDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QThread>

#include <atomic>

class QAudioSink;
class QIODevice;

// A sound output device through Qt Multimedia's QAudioSink, in pull mode:
// the sink reads its audio from a source device of ours, whose reads call
// the render callback. The sink lives on a thread of its own with an event
// loop (the device's thread), where the sink's reads, and so the renders,
// happen.
class KVRAudioSinkOutputDevice final : public KVRAudioOutputDevice
{
public:
    // None when the device takes no format this class writes.
    static std::unique_ptr<KVRAudioSinkOutputDevice> create(const QAudioDevice &device, QString *reason);
    // The stream description of a Qt format; a zero description for none.
    static platform::AudioStreamBasicDescription descriptionFromAudioFormat(const QAudioFormat &format);

    // Stops and joins the device's thread.
    ~KVRAudioSinkOutputDevice() override;

    platform::AudioStreamBasicDescription format() const override { return m_description; }
    bool start(RenderCallback render, QString *error) override;
    void stop() override;
    bool isRunning() const override { return m_running.load(); }

private:
    KVRAudioSinkOutputDevice(const QAudioDevice &device, const QAudioFormat &format);
    void runOnDeviceThread(const std::function<void()> &fn);

    const QAudioDevice m_device;
    const QAudioFormat m_format;
    const platform::AudioStreamBasicDescription m_description;
    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread; parent of the sink and the source
    QAudioSink *m_sink = nullptr;
    QIODevice *m_source = nullptr;
    std::atomic<bool> m_running{false};
};
