#pragma once

#include "KVRIOLib/audio/KVRAudioOutputDevice.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace audiotest {

// An output device without sound hardware: a thread of its own pulls one
// block of `blockFrames` frames each time the clock says one block of audio
// has played (10 ms at 48 kHz by default), as a sound card does, and keeps
// what it pulled for the test to read.
class NullAudioOutputDevice final : public KVRAudioOutputDevice
{
public:
    explicit NullAudioOutputDevice(const platform::AudioStreamBasicDescription &format, uint32_t blockFrames = 480);
    ~NullAudioOutputDevice() override;

    platform::AudioStreamBasicDescription format() const override { return m_format; }
    bool start(RenderCallback render, QString *error) override;
    void stop() override;
    bool isRunning() const override;

    // Waits until at least `count` blocks have been pulled in all; false when
    // the time-out (which only ends a hang) passed first.
    bool waitForBlocks(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::size_t blockCount() const;
    // The blocks pulled so far, in order.
    std::vector<QByteArray> blocks() const;
    uint32_t blockFrames() const { return m_blockFrames; }

private:
    void run();

    const platform::AudioStreamBasicDescription m_format;
    const uint32_t m_blockFrames;
    RenderCallback m_render;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_running = false;
    std::vector<QByteArray> m_blocks;
};

} // namespace audiotest
