#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

// For a log writer on its queue, before it takes the lines handed over: while
// a burst of lines is still coming in (many threads logging at once), wait
// for it to end, up to a bound, and then write the lot in one go. During the
// burst the writer thus leaves the processor to the threads that log (on air,
// the engine's), instead of taking a core from them line by line; once it
// writes, the burst is written at once. Ordinary logging (a few lines a
// second) never waits: only a list already holding kBurstLines lines does,
// and only as long as each pause brings kBurstLines more.
//
// pendingCount answers how many lines wait now (taking the hand-over's lock).
// A line is thus written at most kMaximumWait later than without the wait;
// order, completeness and the date taken when a line is written are as they
// were.
namespace BurstCoalescing {

constexpr std::size_t kBurstLines = 64;
constexpr auto kPause = std::chrono::microseconds(500);
constexpr auto kMaximumWait = std::chrono::milliseconds(50);

template <typename PendingCount>
void waitForTheBurstToEnd(PendingCount pendingCount)
{
    std::size_t seen = pendingCount();
    if (seen < kBurstLines)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kMaximumWait;
    while (std::chrono::steady_clock::now() + kPause <= deadline) {
        std::this_thread::sleep_for(kPause);
        const std::size_t now = pendingCount();
        if (now < seen + kBurstLines)
            return; // no longer a burst
        seen = now;
    }
}

} // namespace BurstCoalescing
