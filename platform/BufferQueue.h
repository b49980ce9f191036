#pragma once

#include "platform/MediaTime.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class SampleBuffer;

// A queue of sample buffers between threads: first in, first out, or kept
// in order of output presentation time (buffers of equal time keep their
// arrival order; buffers without a valid time go last). It can be marked at
// its end of data, and triggers report when its count crosses a threshold.
//
// Thread-safe: any number of threads may enqueue, dequeue and install or
// remove triggers. Trigger callbacks run on the thread whose operation made
// the count cross, after the queue's lock is released, so a callback may use
// the queue; each crossing fires its trigger exactly once.
class BufferQueue
{
public:
    enum class Ordering {
        FirstInFirstOut,
        ByOutputPresentationTime,
    };

    enum class Result {
        Success,
        Full,             // at capacity
        AfterEndOfData,   // enqueued after markEndOfData
        NullBuffer,
    };

    // When a trigger fires: the count was not in the condition before an
    // operation and is after it.
    enum class TriggerCondition {
        CountBecomesLessThan,
        CountBecomesGreaterThan,
        CountBecomesGreaterThanOrEqualTo,
    };

    using TriggerToken = uint64_t;
    using TriggerCallback = std::function<void()>;

    // capacity 0: no limit.
    explicit BufferQueue(Ordering ordering = Ordering::FirstInFirstOut, int capacity = 0);
    ~BufferQueue();

    BufferQueue(const BufferQueue &) = delete;
    BufferQueue &operator=(const BufferQueue &) = delete;

    Ordering ordering() const { return m_ordering; }
    int capacity() const { return m_capacity; }

    Result enqueue(std::shared_ptr<SampleBuffer> buffer);
    // The oldest (or earliest) buffer, taken out; none when empty.
    std::shared_ptr<SampleBuffer> dequeue();
    // The same buffer dequeue would give, left in the queue.
    std::shared_ptr<SampleBuffer> head() const;

    int count() const;
    bool isEmpty() const { return count() == 0; }
    // Sum of the buffers' valid durations; zero when empty.
    MediaTime duration() const;

    // No more buffers will come: enqueue is refused until reset.
    void markEndOfData();
    bool containsEndOfData() const;
    // Marked and emptied: the consumer has seen everything.
    bool isAtEndOfData() const;

    // Drops every buffer and the end-of-data mark (triggers stay).
    void reset();

    // Installs a trigger; the returned token (never 0) removes it. It fires
    // for crossings after this call, not for the count it finds.
    TriggerToken installTrigger(TriggerCondition condition, int threshold, TriggerCallback callback);
    // After this returns the callback is not running and will not run again,
    // except when called from the callback itself. Unknown tokens are ignored.
    void removeTrigger(TriggerToken token);
    // Whether the trigger's condition holds now.
    bool testTrigger(TriggerToken token) const;

private:
    struct Trigger
    {
        TriggerToken token;
        TriggerCondition condition;
        int threshold;
        TriggerCallback callback;
        bool removed = false;
        int running = 0; // callbacks running now
    };

    static bool holds(const Trigger &trigger, int count);
    // Triggers whose condition a change from `before` to the current count
    // made true. Called with the lock held.
    std::vector<std::shared_ptr<Trigger>> crossedLocked(int before);
    void fire(std::vector<std::shared_ptr<Trigger>> triggers);

    const Ordering m_ordering;
    const int m_capacity;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_triggerDone;
    std::deque<std::shared_ptr<SampleBuffer>> m_buffers;
    bool m_endOfData = false;
    std::vector<std::shared_ptr<Trigger>> m_triggers;
    TriggerToken m_nextToken = 1;
};

} // namespace platform
