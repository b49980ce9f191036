#include "platform/DispatchWorkerPool.h"

#include <QtGlobal>

#include <algorithm>
#include <iterator>
#include <thread>

namespace platform {

namespace {

// How long work may wait with every thread busy and none taking a task
// before the supervisor adds a thread.
constexpr auto kStallInterval = std::chrono::milliseconds(20);
// Threads above the core count end after this long without work.
constexpr auto kIdleLifetime = std::chrono::seconds(5);

int coreCount()
{
    return std::max(2, int(std::thread::hardware_concurrency()));
}

} // namespace

DispatchWorkerPool &DispatchWorkerPool::shared()
{
    // Deliberately never destroyed: detached workers and queued work may
    // outlive static destruction at exit.
    static DispatchWorkerPool *pool = new DispatchWorkerPool;
    return *pool;
}

DispatchWorkerPool::DispatchWorkerPool()
    : m_coreThreads(coreCount()),
      m_maxThreads(std::max(64, 4 * coreCount()))
{
    std::thread([this] { supervisorLoop(); }).detach();
}

int DispatchWorkerPool::threadCount() const
{
    std::lock_guard lock(m_mutex);
    return m_threads;
}

bool DispatchWorkerPool::hasWorkLocked() const
{
    for (const auto &fifo : m_ready) {
        if (!fifo.empty())
            return true;
    }
    return false;
}

void DispatchWorkerPool::submit(DispatchPriority priority, Task task)
{
    std::lock_guard lock(m_mutex);
    m_ready[int(priority)].push_back(std::move(task));
    if (!m_idleWorkers.empty()) {
        // Wake the worker that went idle last (its cache and core are the
        // warmest), and take it off the idle list now, so that the next
        // submission does not count on the same one.
        IdleWorker *worker = m_idleWorkers.back();
        m_idleWorkers.pop_back();
        worker->woken = true;
        worker->wake.notify_one();
    } else if (m_threads < m_coreThreads) {
        spawnLocked();
    } else if (priority == DispatchPriority::High && m_threads < m_maxThreads
               && m_highRunning + int(m_ready[int(DispatchPriority::High)].size()) <= m_coreThreads) {
        // Every thread is busy with other work, which may run for a while
        // (a file being opened, a decoder waiting for its threads): high
        // work takes a thread of its own instead of waiting for one.
        spawnLocked();
    } else {
        m_supervisorWake.notify_one();
    }
}

void DispatchWorkerPool::requeueFromWorker(DispatchPriority priority, Task task)
{
    std::lock_guard lock(m_mutex);
    m_ready[int(priority)].push_back(std::move(task));
}

void DispatchWorkerPool::spawnLocked()
{
    ++m_threads;
    try {
        std::thread([this] { workerLoop(); }).detach();
    } catch (const std::system_error &error) {
        --m_threads;
        qCritical("Dispatch: could not start a worker thread (%s); %d threads run the queues",
                  error.what(), m_threads);
    }
}

void DispatchWorkerPool::workerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!hasWorkLocked()) {
            IdleWorker self;
            m_idleWorkers.push_back(&self);
            if (self.wake.wait_for(lock, kIdleLifetime, [&self] { return self.woken; }))
                continue; // the submitter took us off the idle list
            std::erase(m_idleWorkers, &self);
            if (m_threads > m_coreThreads) {
                --m_threads;
                return;
            }
            continue;
        }
        Task task;
        int taken = 0;
        for (; taken < int(std::size(m_ready)); ++taken) {
            auto &fifo = m_ready[taken];
            if (!fifo.empty()) {
                task = std::move(fifo.front());
                fifo.pop_front();
                break;
            }
        }
        const bool high = taken == int(DispatchPriority::High);
        ++m_tasksTaken;
        if (high)
            ++m_highRunning;
        lock.unlock();
        task();
        task = nullptr; // release captures outside the lock
        lock.lock();
        if (high)
            --m_highRunning;
    }
}

void DispatchWorkerPool::supervisorLoop()
{
    std::unique_lock lock(m_mutex);
    auto stalled = [this](std::uint64_t taken) {
        return hasWorkLocked() && m_idleWorkers.empty() && m_tasksTaken == taken;
    };
    for (;;) {
        m_supervisorWake.wait(lock, [this] { return hasWorkLocked() && m_idleWorkers.empty(); });
        const std::uint64_t taken = m_tasksTaken;
        // Sleep the whole interval: submissions notify us, and only a lack
        // of progress over the interval counts as a stall.
        const auto deadline = std::chrono::steady_clock::now() + kStallInterval;
        while (std::chrono::steady_clock::now() < deadline)
            m_supervisorWake.wait_until(lock, deadline);
        if (!stalled(taken))
            continue;
        if (m_threads < m_maxThreads) {
            spawnLocked();
        } else {
            static bool reported = false;
            if (!reported) {
                reported = true;
                qCritical("Dispatch: all %d worker threads are blocked; queued work waits", m_threads);
            }
            const auto pause = std::chrono::steady_clock::now() + kStallInterval * 10;
            while (std::chrono::steady_clock::now() < pause)
                m_supervisorWake.wait_until(lock, pause);
        }
    }
}

} // namespace platform
