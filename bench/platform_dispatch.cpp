// Cost of handing work to a serial dispatch queue.
//
// Three ways of running the same small block are timed in one run:
//   direct  - a std::function called on the calling thread;
//   plain   - a queue written plainly here: one std::thread, a mutex, a
//             condition variable and a deque of std::function;
//   serial  - platform::Dispatch serial queue (shared worker pool).
// The queues are measured in turns, five times; the best figure of each is kept.
// Each is measured two ways:
//   burst      - N blocks queued back to back, until the last has run
//                (cost per block of async + completion);
//   round trip - one block queued and waited for, N times (latency).
// Usage: bench_platform_dispatch [blocks] [round trips]
#include "platform/Dispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRepetitions = 5;

double nanosecondsPer(Clock::duration elapsed, std::int64_t count)
{
    return std::chrono::duration<double, std::nano>(elapsed).count() / double(count);
}

// A worker thread draining a FIFO of functions, the way one writes it by hand.
class PlainQueue
{
public:
    PlainQueue() : m_thread([this] { run(); }) {}
    ~PlainQueue()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }

    void async(std::function<void()> block)
    {
        {
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(std::move(block));
        }
        m_changed.notify_one();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || !m_blocks.empty(); });
            if (m_blocks.empty())
                return;
            auto block = std::move(m_blocks.front());
            m_blocks.pop_front();
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_blocks;
    bool m_stop = false;
    std::thread m_thread;
};

struct Figures
{
    double burst = 0;      // ns per block
    double roundTrip = 0;  // ns per block
};

template<typename Queue>
Figures measure(Queue &queue, std::int64_t blocks, std::int64_t roundTrips)
{
    Figures figures;
    std::int64_t counter = 0; // touched only by the queue's blocks
    {
        platform::DispatchSemaphore done(0);
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < blocks; ++i)
            queue.async([&counter] { ++counter; });
        queue.async([&done] { done.signal(); });
        done.wait();
        figures.burst = nanosecondsPer(Clock::now() - start, blocks);
    }
    {
        platform::DispatchSemaphore done(0);
        const auto start = Clock::now();
        for (std::int64_t i = 0; i < roundTrips; ++i) {
            queue.async([&counter, &done] {
                ++counter;
                done.signal();
            });
            done.wait();
        }
        figures.roundTrip = nanosecondsPer(Clock::now() - start, roundTrips);
    }
    if (counter != blocks + roundTrips)
        std::fprintf(stderr, "lost blocks: %lld of %lld ran\n", (long long)counter,
                     (long long)(blocks + roundTrips));
    return figures;
}

struct SerialAdapter
{
    platform::DispatchQueuePtr queue;
    void async(std::function<void()> block) { queue->async(std::move(block)); }
};

} // namespace

int main(int argc, char **argv)
{
    const std::int64_t blocks = argc > 1 ? std::atoll(argv[1]) : 1'000'000;
    const std::int64_t roundTrips = argc > 2 ? std::atoll(argv[2]) : 20'000;

    // Direct calls through std::function, kept from being folded away.
    volatile std::int64_t sink = 0;
    std::function<void()> block = [&sink] { sink = sink + 1; };
    const auto directStart = Clock::now();
    for (std::int64_t i = 0; i < blocks; ++i)
        block();
    const double direct = nanosecondsPer(Clock::now() - directStart, blocks);

    // Warm both queues up (threads started, allocator primed), then measure
    // them in turns and keep the best of each: on a shared machine the best
    // run is the one least disturbed by others.
    PlainQueue plainQueue;
    SerialAdapter serialQueue{platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.bench.serial"))};
    measure(plainQueue, blocks / 10, roundTrips / 10);
    measure(serialQueue, blocks / 10, roundTrips / 10);
    Figures plain{1e30, 1e30}, serial{1e30, 1e30};
    for (int repetition = 0; repetition < kRepetitions; ++repetition) {
        const Figures plainRun = measure(plainQueue, blocks, roundTrips);
        const Figures serialRun = measure(serialQueue, blocks, roundTrips);
        plain = {std::min(plain.burst, plainRun.burst), std::min(plain.roundTrip, plainRun.roundTrip)};
        serial = {std::min(serial.burst, serialRun.burst), std::min(serial.roundTrip, serialRun.roundTrip)};
    }

    std::printf("Dispatch serial queue: %lld blocks per burst, %lld round trips, best of %d, %u hardware threads\n",
                (long long)blocks, (long long)roundTrips, kRepetitions, std::thread::hardware_concurrency());
    std::printf("%-34s %12s %14s\n", "", "burst ns/blk", "round trip ns");
    std::printf("%-34s %12.1f %14s\n", "std::function called directly", direct, "-");
    std::printf("%-34s %12.1f %14.1f\n", "thread + mutex + condvar queue", plain.burst, plain.roundTrip);
    std::printf("%-34s %12.1f %14.1f\n", "platform serial queue", serial.burst, serial.roundTrip);
    std::printf("ratio serial / direct (burst):       %8.1f\n", serial.burst / direct);
    std::printf("ratio serial / plain queue (burst):  %8.2f\n", serial.burst / plain.burst);
    std::printf("ratio serial / plain queue (round):  %8.2f\n", serial.roundTrip / plain.roundTrip);
    return 0;
}
