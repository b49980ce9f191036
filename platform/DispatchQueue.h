#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// Priority of a global concurrent queue, and of the pool work a serial queue
// submits. Workers always take higher-priority work first.
enum class DispatchPriority {
    High,
    Default,
    Low,
    Background,
};

// A queue of blocks. Three kinds exist:
//
// - Serial: blocks run one at a time, in the order queued, on threads of the
//   shared worker pool. A serial queue owns no thread: while it has work it is
//   one task in the pool, which drains its FIFO and hands the thread back.
// - Concurrent (the global queues): blocks start in the order queued and may
//   run at the same time on several pool threads.
// - Main: blocks run one at a time on the thread of the QCoreApplication, from
//   its event loop, in the order queued. A main-queue block never runs nested
//   inside another (a nested event loop started by a main-queue block does not
//   run main-queue work until that block returns).
//
// Queues are made by platform::Dispatch (Dispatch.h) and held by shared
// pointers; a queue lives while anyone holds it or it has work queued.
//
// Thread-safe: every member may be called from any thread.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue>
{
public:
    using Block = std::function<void()>;

    enum class Kind {
        Serial,
        Concurrent,
        Main,
    };

    virtual ~DispatchQueue();

    DispatchQueue(const DispatchQueue &) = delete;
    DispatchQueue &operator=(const DispatchQueue &) = delete;

    const QString &label() const { return m_label; }
    Kind kind() const { return m_kind; }
    DispatchPriority priority() const { return m_priority; }

    // Queues the block and returns at once. Blocks queued from one thread run
    // in the order queued. A block that throws is caught and reported on
    // stderr with the queue's label; the queue carries on.
    virtual void async(Block block) = 0;

    // Runs the block on this queue and returns when it has run: after every
    // block queued before it on a serial or the main queue, and exclusive of
    // them. On a serial or concurrent queue the block runs on the calling
    // thread (the queue is held for it meanwhile); on the main queue it runs
    // on the main thread.
    //
    // Calling sync onto the queue the caller is running on (directly, or
    // through a chain of syncs), or onto the main queue from the main thread,
    // would wait for itself forever. It is a programming error: it asserts in
    // debug builds; in release builds the block is NOT run, the refusal is
    // reported on stderr with the label, and sync returns false. Otherwise
    // sync returns true.
    virtual bool sync(const Block &block) = 0;

    // sync with a bounded wait, for callers that must not stall behind a
    // busy queue (a renderer pulling a frame, a first request to the main
    // queue). Waits at most `limit` (measured on the monotonic clock) for the
    // queue to take the block; when it does in time, the block runs exactly
    // as with sync (serial and concurrent queues: on the calling thread; the
    // main queue: on the main thread) and the answer is true. Otherwise
    // nothing runs and the answer is false, and the block is never run later
    // either, also not when the queue frees after the caller gave up: the
    // block and what it refers to need only live until syncFor returns.
    //
    // The limit bounds the wait for the queue, not the block: a block that
    // has started runs to its end, and syncFor returns after it (on the main
    // queue too: a block that started before the deadline is waited for and
    // answers true). With a limit of zero or less the caller does not wait:
    // the block runs only if the queue takes it at once. A concurrent queue
    // always takes it at once.
    //
    // Any thread. Called from the queue itself (or onto the main queue from
    // the main thread) it is refused exactly like sync: an assertion in debug
    // builds; in release builds nothing runs and the answer is false.
    virtual bool syncFor(std::chrono::nanoseconds limit, const Block &block) = 0;

    // True when the calling thread is running a block of this queue (for the
    // main queue: when the caller is on the main thread).
    virtual bool isCurrent() const;

    // The innermost queue whose block the calling thread is running, or null.
    static std::shared_ptr<DispatchQueue> current();

protected:
    DispatchQueue(QString label, Kind kind, DispatchPriority priority);

    // Runs one block with this queue marked current on the calling thread;
    // exceptions are caught and reported with the label.
    void invoke(const Block &block);

    // Reports a refused sync (see sync) and asserts in debug builds.
    void refuseRecursiveSync() const;

    // The monotonic time `limit` from now, saturated instead of overflowing
    // (a limit of nanoseconds::max() waits for ever in practice).
    static std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds limit);

private:
    const QString m_label;
    const Kind m_kind;
    const DispatchPriority m_priority;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

} // namespace platform
