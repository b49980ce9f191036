#pragma once

#include <atomic>
#include <chrono>
#include <memory>

class KVRAssetReader;

// Watches one file read from the main queue, so that a stalled disk shows in
// the reader's performance counters while the read still waits: from 1 s after
// the read began, every 0.5 s until the read returns, the reader is told of
// 0 frames read in 0.5 s.
//
// The watchdog holds its reader weakly: a check that comes after the reader
// is gone does nothing and ends the watch.
//
// Threads: arm and finish on the reading thread; the checks run on the main
// queue.
class KVRReadWatchdog
{
public:
    static constexpr std::chrono::milliseconds kFirstCheck{1000};
    static constexpr std::chrono::milliseconds kCheckInterval{500};
    static constexpr double kSecondsPerCheck = 0.5;

    // Starts watching a read that begins now.
    static std::shared_ptr<KVRReadWatchdog> arm(std::weak_ptr<KVRAssetReader> reader);

    // The read has returned: no further check reports anything.
    void finish() { m_finished.store(true, std::memory_order_release); }
    bool isFinished() const { return m_finished.load(std::memory_order_acquire); }

private:
    explicit KVRReadWatchdog(std::weak_ptr<KVRAssetReader> reader) : m_reader(std::move(reader)) {}
    static void scheduleCheck(std::shared_ptr<KVRReadWatchdog> watchdog, std::chrono::milliseconds delay);

    std::atomic<bool> m_finished{false};
    const std::weak_ptr<KVRAssetReader> m_reader;
};
