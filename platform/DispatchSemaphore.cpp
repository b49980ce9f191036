/*
 * Keeps a count under one mutex; takers lower it once it is above zero, and signal raises it and
 * wakes one sleeper.
 */
#include "platform/DispatchSemaphore.h"

namespace platform {

DispatchSemaphore::DispatchSemaphore(long value) : m_value(value)
{
}

void DispatchSemaphore::wait()
{
    std::unique_lock lock(m_mutex);
    // The count is checked again after each wake-up: if signal makes it 1 and a tryWait takes that
    // unit first, the woken thread finds 0 and sleeps on.
    m_available.wait(lock, [this] { return m_value > 0; });
    --m_value;
}

bool DispatchSemaphore::waitFor(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!m_available.wait_for(lock, timeout, [this] { return m_value > 0; }))
        return false;
    --m_value;
    return true;
}

bool DispatchSemaphore::tryWait()
{
    std::lock_guard lock(m_mutex);
    if (m_value <= 0)
        return false;
    --m_value;
    return true;
}

void DispatchSemaphore::signal()
{
    std::lock_guard lock(m_mutex);
    ++m_value;
    m_available.notify_one();
}

long DispatchSemaphore::value() const
{
    std::lock_guard lock(m_mutex);
    return m_value;
}

} // namespace platform
