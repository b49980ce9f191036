#pragma once

#include "KVRIOLib/preview/KVRAudioPreviewSink.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QThread>

#include <deque>
#include <mutex>

class QAudioSink;
class QIODevice;
class QTimer;

// A sink on an audio output device through Qt Multimedia. The device's sink
// lives on a thread of its own (the sink's thread), which writes the queued
// buffers into the device as it has room for them and hands each back once
// it has been written whole.
//
// Threads: see KVRAudioPreviewSink. The calls that drive the device
// (start, pause, reset, setVolume) wait for the sink's thread to run them.
class KVRAudioPreviewOutputSink final : public KVRAudioPreviewSink
{
public:
    // None when the format is not packed, interleaved, native-endian linear
    // PCM of 8-bit unsigned, 16 or 32-bit signed or 32-bit float samples,
    // when the device does not take it, or when its output cannot be opened.
    static std::unique_ptr<KVRAudioPreviewOutputSink> create(const QAudioDevice &device,
                                                             const platform::AudioStreamBasicDescription &format,
                                                             OutputCallback callback);
    // The Qt form of a stream description; an invalid format when there is none.
    static QAudioFormat audioFormatFromDescription(const platform::AudioStreamBasicDescription &format);

    // Closes the output and joins the sink's thread.
    ~KVRAudioPreviewOutputSink() override;

    int enqueueBuffer(KVRAudioPreviewBuffer *buffer) override;
    int start() override;
    int pause() override;
    int stop() override;
    int reset() override;
    int setVolume(double volume) override;

private:
    enum class State { Stopped, Running, Paused, Stopping };

    KVRAudioPreviewOutputSink(const QAudioDevice &device, const QAudioFormat &format, OutputCallback callback);
    bool open();
    // Runs fn on the sink's thread and waits for it.
    void runOnSinkThread(const std::function<void()> &fn);
    // On the sink's thread: writes what the device has room for.
    void feed();

    const QAudioDevice m_device;
    const QAudioFormat m_format;
    const OutputCallback m_callback;

    QThread m_thread;
    QObject *m_context = nullptr;   // lives on m_thread; parent of the two below
    QAudioSink *m_audioSink = nullptr;
    QIODevice *m_output = nullptr;  // the device's input, while started
    QTimer *m_feedTimer = nullptr;

    // Guarded by m_mutex.
    std::mutex m_mutex;
    std::deque<KVRAudioPreviewBuffer *> m_queue;
    uint32_t m_headOffset = 0;      // bytes of the head buffer already written
    State m_state = State::Stopped;
    std::size_t m_buffersLeftBeforeStop = 0;
};
