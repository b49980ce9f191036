#pragma once

#include <mutex>

// A mutex for critical sections of a few dozen instructions that many threads
// enter at a high rate (a log's hand-over list): a thread that finds it taken
// tries again for a moment before it sleeps. A plain mutex puts the thread to
// sleep at once, and the sleep and the wake-up cost both threads system calls
// and a trip through the scheduler many times the section itself. When the
// holder is away (preempted), the waiter still sleeps after the short spin.
//
// Meets the Lockable requirements: use it with std::lock_guard.
class ShortSectionMutex
{
public:
    void lock()
    {
        for (int attempt = 0; attempt < kSpins; ++attempt) {
            if (m_mutex.try_lock())
                return;
            pause();
        }
        m_mutex.lock();
    }

    bool try_lock() { return m_mutex.try_lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    // About a few microseconds of trying: well above the sections it guards.
    static constexpr int kSpins = 100;

    static void pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::mutex m_mutex;
};
