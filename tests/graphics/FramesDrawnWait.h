#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace vantelo::test {

// Waits until a rendering thread that counts its frames has drawn one more
// than `drawn`. A test that edits an item while frames are drawn waits so
// after every other edit: the edits and the frames overlap however slowly a
// loaded machine draws. The limit only ends a hang.
inline void waitForAFrameDrawnSince(const std::atomic<int> &frames, int drawn)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (frames.load() == drawn && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace vantelo::test
