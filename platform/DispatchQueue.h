#pragma once

#include <QString>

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

private:
    const QString m_label;
    const Kind m_kind;
    const DispatchPriority m_priority;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

} // namespace platform
