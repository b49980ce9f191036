/*
 * Sleeps until the earliest entry of a deadline-ordered map is due, then runs its callback on one
 * detached thread. schedule() and cancel() change that map and the id-to-deadline index together
 * under one mutex. run() drops the mutex around each callback, so a callback may itself schedule
 * or cancel entries.
 */
#include "platform/DispatchTimerThread.h"

#include <thread>

namespace platform {

DispatchTimerThread &DispatchTimerThread::shared()
{
    // Never destroyed: timers may still be armed while the process exits.
    static DispatchTimerThread *thread = new DispatchTimerThread;
    return *thread;
}

DispatchTimerThread::DispatchTimerThread()
{
    std::thread([this] { run(); }).detach();
}

std::uint64_t DispatchTimerThread::schedule(Clock::time_point when, Callback callback)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    // Only a new earliest deadline shortens the wait in run(): with entries due at 10 and 20,
    // adding one at 15 needs no wake-up.
    const bool earliest = m_entries.empty() || when < m_entries.begin()->first.first;
    m_entries.emplace(Key{when, id}, std::move(callback));
    m_deadlines.emplace(id, when);
    if (earliest)
        m_changed.notify_one();
    return id;
}

void DispatchTimerThread::cancel(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_deadlines.find(id);
    if (found == m_deadlines.end())
        return;
    m_entries.erase(Key{found->second, id});
    m_deadlines.erase(found);
}

void DispatchTimerThread::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_entries.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto first = m_entries.begin();
        const Clock::time_point due = first->first.first;
        if (Clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;
        }
        Callback callback = std::move(first->second);
        // Both records go before the callback runs, so a cancel() from here on finds no id and
        // returns.
        m_deadlines.erase(first->first.second);
        m_entries.erase(first);
        lock.unlock();
        callback();
        callback = nullptr;
        lock.lock();
    }
}

} // namespace platform
