#pragma once

#include "platform/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

// The threads behind every serial and global queue (internal to Dispatch).
//
// Runs tasks by priority, first in first out within a priority. It keeps as
// many busy threads as the machine has cores; when work waits while every
// thread is busy and none has taken a task for a while (threads blocked in
// waits or syncs), a supervisor adds a thread, up to a hard cap, so that
// blocked work cannot starve the rest. High work (a frame with a deadline)
// does not wait for a busy pool at all: while fewer threads than cores run or
// wait for high work, its submission adds a thread at once when none is idle.
// Threads above the core count end after a few idle seconds.
//
// Thread-safe. The pool is made on first use and lives until the process ends
// (never destroyed, so that work still running at exit finds it).
class DispatchWorkerPool
{
public:
    using Task = std::function<void()>;

    static DispatchWorkerPool &shared();

    // Queues a task; it must not throw (queues wrap their blocks).
    void submit(DispatchPriority priority, Task task);

    // Queues a task from a pool thread that returns to the pool right after:
    // no other thread is woken, this one takes the next task (by priority).
    void requeueFromWorker(DispatchPriority priority, Task task);

    // Threads alive now (for tests and diagnostics).
    int threadCount() const;

private:
    DispatchWorkerPool();
    ~DispatchWorkerPool() = delete;

    void spawnLocked();
    void workerLoop();
    void supervisorLoop();
    bool hasWorkLocked() const;

    // A worker waiting for work; lives on that worker's stack.
    struct IdleWorker
    {
        std::condition_variable wake;
        bool woken = false;                    // set by the submitter that claims it
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_supervisorWake;  // supervisor waits here
    std::deque<Task> m_ready[4];               // one FIFO per DispatchPriority
    int m_threads = 0;                         // worker threads alive
    std::vector<IdleWorker *> m_idleWorkers;   // unclaimed idle workers, most recent last
    std::uint64_t m_tasksTaken = 0;            // progress, watched by the supervisor
    int m_highRunning = 0;                     // workers inside a High task
    const int m_coreThreads;                   // threads kept even when idle
    const int m_maxThreads;                    // hard cap
};

} // namespace platform
