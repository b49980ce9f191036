/*
 * Passes sample buffers between threads under one mutex and reports count changes to triggers. An
 * operation that changes the count notes it beforehand, edits the deque and asks crossedLocked,
 * still under the lock, which conditions the change made true. After unlocking it gives that list
 * to fire, which runs the callbacks on the same thread. removeTrigger and fire cooperate through
 * the trigger's removed and running fields, both guarded by the mutex, and through m_triggerDone.
 */
#include "platform/BufferQueue.h"

#include "platform/SampleBuffer.h"

#include <algorithm>

namespace platform {

namespace {

// Triggers whose callbacks this thread is running now, so that removing one
// of them from inside a callback does not wait for itself.
thread_local std::vector<const void *> tFiringTriggers;

} // namespace

// A negative capacity becomes 0 and so means no limit.
BufferQueue::BufferQueue(Ordering ordering, int capacity)
    : m_ordering(ordering), m_capacity(std::max(0, capacity))
{
}

BufferQueue::~BufferQueue() = default;

bool BufferQueue::holds(const Trigger &trigger, int count)
{
    switch (trigger.condition) {
    case TriggerCondition::CountBecomesLessThan:
        return count < trigger.threshold;
    case TriggerCondition::CountBecomesGreaterThan:
        return count > trigger.threshold;
    case TriggerCondition::CountBecomesGreaterThanOrEqualTo:
        return count >= trigger.threshold;
    }
    return false;
}

// Tests the condition at both counts, so a trigger fires on the change and not while its condition
// merely stays true. With CountBecomesLessThan and threshold 3, going from 3 to 2 reports it and
// going from 2 to 1 does not. The caller must not release the lock between its change and this
// call, or another thread's change would be mixed in.
std::vector<std::shared_ptr<BufferQueue::Trigger>> BufferQueue::crossedLocked(int before)
{
    std::vector<std::shared_ptr<Trigger>> crossed;
    const int now = int(m_buffers.size());
    if (now == before)
        return crossed;
    for (const auto &trigger : m_triggers) {
        if (!holds(*trigger, before) && holds(*trigger, now))
            crossed.push_back(trigger);
    }
    return crossed;
}

// The list holds shared pointers, so a trigger erased from m_triggers meanwhile still exists while
// its callback runs.
void BufferQueue::fire(std::vector<std::shared_ptr<Trigger>> triggers)
{
    for (const auto &trigger : triggers) {
        {
            // A trigger removed since the crossing (perhaps by an earlier
            // callback of this same pass) no longer fires.
            std::lock_guard lock(m_mutex);
            if (trigger->removed)
                continue;
            // Raised in the same locked section that checks removed: removeTrigger either sees the
            // count and waits, or has set removed first and the callback is skipped.
            ++trigger->running;
        }
        // Used as a stack, because a callback may use the queue and so fire further triggers on
        // this thread.
        tFiringTriggers.push_back(trigger.get());
        trigger->callback();
        tFiringTriggers.pop_back();
        {
            std::lock_guard lock(m_mutex);
            --trigger->running;
        }
        m_triggerDone.notify_all();
    }
}

BufferQueue::Result BufferQueue::enqueue(std::shared_ptr<SampleBuffer> buffer)
{
    if (!buffer)
        return Result::NullBuffer;
    std::vector<std::shared_ptr<Trigger>> crossed;
    {
        std::lock_guard lock(m_mutex);
        // Tested before the capacity, so a full queue that is also marked answers AfterEndOfData.
        if (m_endOfData)
            return Result::AfterEndOfData;
        if (m_capacity > 0 && int(m_buffers.size()) >= m_capacity)
            return Result::Full;
        const int before = int(m_buffers.size());
        if (m_ordering == Ordering::ByOutputPresentationTime) {
            // After every buffer of an earlier or equal time: stable order.
            const MediaTime time = buffer->outputPresentationTime();
            // Finds the first buffer later than the new one. With times 1, 2, 2, 3 queued, another
            // 2 goes in just before the 3.
            auto position = std::upper_bound(m_buffers.begin(), m_buffers.end(), time,
                                             [](const MediaTime &t, const std::shared_ptr<SampleBuffer> &b) {
                                                 return MediaTime::compare(t, b->outputPresentationTime()) < 0;
                                             });
            m_buffers.insert(position, std::move(buffer));
        } else {
            m_buffers.push_back(std::move(buffer));
        }
        crossed = crossedLocked(before);
    }
    fire(std::move(crossed));
    return Result::Success;
}

std::shared_ptr<SampleBuffer> BufferQueue::dequeue()
{
    std::shared_ptr<SampleBuffer> buffer;
    std::vector<std::shared_ptr<Trigger>> crossed;
    {
        std::lock_guard lock(m_mutex);
        if (m_buffers.empty())
            return nullptr;
        const int before = int(m_buffers.size());
        buffer = std::move(m_buffers.front());
        m_buffers.pop_front();
        crossed = crossedLocked(before);
    }
    fire(std::move(crossed));
    return buffer;
}

std::shared_ptr<SampleBuffer> BufferQueue::head() const
{
    std::lock_guard lock(m_mutex);
    return m_buffers.empty() ? nullptr : m_buffers.front();
}

int BufferQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_buffers.size());
}

MediaTime BufferQueue::duration() const
{
    std::lock_guard lock(m_mutex);
    MediaTime total = MediaTime::zero();
    for (const auto &buffer : m_buffers) {
        const MediaTime d = buffer->duration();
        if (d.isNumeric())
            total += d;
    }
    return total;
}

void BufferQueue::markEndOfData()
{
    std::lock_guard lock(m_mutex);
    m_endOfData = true;
}

bool BufferQueue::containsEndOfData() const
{
    std::lock_guard lock(m_mutex);
    return m_endOfData;
}

bool BufferQueue::isAtEndOfData() const
{
    std::lock_guard lock(m_mutex);
    // Both are read under one lock, so the answer describes a single moment; calling
    // containsEndOfData and isEmpty in turn could straddle another thread's change.
    return m_endOfData && m_buffers.empty();
}

void BufferQueue::reset()
{
    std::deque<std::shared_ptr<SampleBuffer>> dropped;
    std::vector<std::shared_ptr<Trigger>> crossed;
    {
        std::lock_guard lock(m_mutex);
        const int before = int(m_buffers.size());
        dropped.swap(m_buffers);
        m_endOfData = false;
        // The count falls to zero in one step, so a less-than trigger is reported at most once
        // however many buffers were dropped.
        crossed = crossedLocked(before);
    }
    // The buffers are released outside the lock: a pool's recycling must not
    // run under it.
    dropped.clear();
    fire(std::move(crossed));
}

BufferQueue::TriggerToken BufferQueue::installTrigger(TriggerCondition condition, int threshold,
                                                      TriggerCallback callback)
{
    auto trigger = std::make_shared<Trigger>();
    trigger->condition = condition;
    trigger->threshold = threshold;
    trigger->callback = std::move(callback);
    std::lock_guard lock(m_mutex);
    trigger->token = m_nextToken++;
    m_triggers.push_back(trigger);
    return trigger->token;
}

void BufferQueue::removeTrigger(TriggerToken token)
{
    std::unique_lock lock(m_mutex);
    const auto it = std::find_if(m_triggers.begin(), m_triggers.end(),
                                 [token](const auto &trigger) { return trigger->token == token; });
    if (it == m_triggers.end())
        return;
    const std::shared_ptr<Trigger> trigger = *it;
    m_triggers.erase(it);
    trigger->removed = true;
    // Wait for callbacks running on other threads; one running on this
    // thread is the caller itself.
    const bool calledFromCallback =
        std::find(tFiringTriggers.begin(), tFiringTriggers.end(), trigger.get()) != tFiringTriggers.end();
    const int own = calledFromCallback ? 1 : 0;
    // Waiting releases the mutex, which fire needs in order to lower running. The local shared
    // pointer keeps the trigger alive although it has left m_triggers.
    m_triggerDone.wait(lock, [&] { return trigger->running <= own; });
}

bool BufferQueue::testTrigger(TriggerToken token) const
{
    std::lock_guard lock(m_mutex);
    for (const auto &trigger : m_triggers) {
        if (trigger->token == token)
            return holds(*trigger, int(m_buffers.size()));
    }
    return false;
}

} // namespace platform
