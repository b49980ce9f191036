/*
 * Plays the part of a sound card for tests: a thread started by start() calls the render callback
 * at the pace of the format's sample rate and stores a copy of each block. One mutex guards the
 * running flag and the stored blocks, and one condition variable serves both to wake the thread
 * for stop() and to tell waiting tests of new blocks.
 */
#include "NullAudioOutputDevice.h"

namespace audiotest {

NullAudioOutputDevice::NullAudioOutputDevice(const platform::AudioStreamBasicDescription &format, uint32_t blockFrames)
    : m_format(format), m_blockFrames(blockFrames)
{
}

NullAudioOutputDevice::~NullAudioOutputDevice()
{
    stop();
}

// While running, a second call reports success but keeps the first callback. Earlier blocks are
// not cleared on a restart, so counts go on from there.
bool NullAudioOutputDevice::start(RenderCallback render, QString *)
{
    std::lock_guard locker(m_mutex);
    if (m_running)
        return true;
    m_render = std::move(render);
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void NullAudioOutputDevice::stop()
{
    {
        std::lock_guard locker(m_mutex);
        if (!m_running)
            return;
        m_running = false;
    }
    // Notified and joined with the mutex released, because run() needs it to leave its loop. Call
    // from a thread other than the rendering one, which cannot join itself.
    m_changed.notify_all();
    m_thread.join();
}

bool NullAudioOutputDevice::isRunning() const
{
    std::lock_guard locker(m_mutex);
    return m_running;
}

void NullAudioOutputDevice::run()
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(m_blockFrames) / m_format.sampleRate));
    QByteArray block(qsizetype(m_blockFrames) * qsizetype(m_format.bytesPerPacket), '\0');
    auto due = Clock::now();
    std::unique_lock locker(m_mutex);
    while (m_running) {
        // The card's clock: a block each period, however late this thread woke.
        m_changed.wait_until(locker, due, [this] { return !m_running; });
        if (!m_running)
            break;
        // Catches up after a late wake: with 10 ms blocks, waking 35 ms after the due time pulls
        // four at once. Stepping `due` by the period, not from the current time, keeps lateness
        // from adding up. The lock is dropped around the callback so it can take its time without
        // blocking readers or stop().
        while (m_running && Clock::now() >= due) {
            locker.unlock();
            m_render(reinterpret_cast<uint8_t *>(block.data()), m_blockFrames);
            locker.lock();
            m_blocks.push_back(QByteArray(block.constData(), block.size()));
            due += period;
            m_changed.notify_all();
        }
    }
}

bool NullAudioOutputDevice::waitForBlocks(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock locker(m_mutex);
    return m_changed.wait_for(locker, timeout, [&] { return m_blocks.size() >= count; });
}

std::size_t NullAudioOutputDevice::blockCount() const
{
    std::lock_guard locker(m_mutex);
    return m_blocks.size();
}

std::vector<QByteArray> NullAudioOutputDevice::blocks() const
{
    std::lock_guard locker(m_mutex);
    return m_blocks;
}

} // namespace audiotest
