// The bounded sync (DispatchQueue::syncFor) and the queue checks the queue
// assertions are built on (Dispatch::checkQueue).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Dispatch.h"

using namespace std::chrono_literals;
using platform::Dispatch;
using platform::DispatchQueue;
using platform::DispatchQueuePtr;
using platform::DispatchSemaphore;
using Clock = std::chrono::steady_clock;

namespace {

// How the queue is kept busy while the caller waits.
enum class Holder {
    None,               // the queue is free
    FreesInTime,        // busy for 20 ms of a 10 s limit
    PastTheLimit,       // busy until the caller has given up
    PastTheLimitBatch,  // the same, with the caller's turn already in the running drain's batch
    BlockOutlastsLimit, // free, but the block itself runs past the limit
};

struct SyncForCase
{
    const char *name;
    DispatchQueue::Kind kind;
    Holder holder;
    std::chrono::milliseconds limit;
    bool answer;
};

struct SyncForOutcome
{
    bool answer = false;
    bool finishedAtReturn = false; // the block had run to its end when syncFor returned
    bool ranWhereSyncRuns = false; // the calling thread (serial) or the main thread (main)
    bool ranAtAll = false;         // checked once the queue has freed and drained
};

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Waits until everything queued so far on the main queue has run; the test
// body is on the main thread, so it spins the event loop meanwhile.
bool drainMainQueue()
{
    auto drained = std::make_shared<std::atomic<bool>>(false);
    Dispatch::mainQueue()->async([drained] { *drained = true; });
    return vantelo::test::spinUntil([&] { return drained->load(); }, 10s);
}

SyncForOutcome runSyncFor(const SyncForCase &c)
{
    const bool main = c.kind == DispatchQueue::Kind::Main;
    const DispatchQueuePtr queue =
        main ? Dispatch::mainQueue() : Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.syncFor"));

    DispatchSemaphore holding(0), release(0), ownerRelease(0), batchStarted(0);
    std::atomic<bool> returned{false};
    std::thread owner;
    // Set up before the caller comes: what holds the queue is ahead of it.
    switch (c.holder) {
    case Holder::None:
    case Holder::BlockOutlastsLimit:
        break;
    case Holder::FreesInTime:
        if (main) {
            queue->async([] { std::this_thread::sleep_for(20ms); }); // frees the queue well inside the limit
        } else {
            queue->async([&] { holding.signal(); release.wait(); });
            holding.wait();
        }
        break;
    case Holder::PastTheLimit:
        if (main) {
            // Runs on the main thread once the test spins below, and keeps
            // it until the caller has given up.
            queue->async([&] {
                const auto cap = Clock::now() + 20s;
                while (!returned.load() && Clock::now() < cap)
                    std::this_thread::sleep_for(1ms); // until the caller has given up
            });
        } else {
            queue->async([&] { holding.signal(); release.wait(); });
            holding.wait();
        }
        break;
    case Holder::PastTheLimitBatch:
        // A sync caller owns the queue, so nothing drains while a blocking
        // block and the caller's turn queue up behind it; once it lets go,
        // one drain takes both into its batch and runs the blocking one.
        owner = std::thread([&] { queue->sync([&] { holding.signal(); ownerRelease.wait(); }); });
        holding.wait();
        queue->async([&] { batchStarted.signal(); release.wait(); });
        break;
    }

    SyncForOutcome outcome;
    std::atomic<bool> ran{false}, finished{false}, rightPlace{false};
    std::thread caller([&] {
        const auto callerThread = std::this_thread::get_id();
        const auto callStart = Clock::now();
        outcome.answer = queue->syncFor(c.limit, [&] {
            ran = true;
            rightPlace = main ? onMainThread() && queue->isCurrent()
                              : std::this_thread::get_id() == callerThread && queue->isCurrent();
            if (c.holder == Holder::BlockOutlastsLimit)
                std::this_thread::sleep_until(callStart + c.limit + 50ms);
            finished = true;
        });
        outcome.finishedAtReturn = finished.load();
        returned = true;
    });

    if (c.holder == Holder::FreesInTime && !main) {
        std::this_thread::sleep_for(20ms); // frees the queue well inside the limit
        release.signal();
    }
    if (c.holder == Holder::PastTheLimitBatch) {
        // Time for the caller to queue its turn; had it not yet, the turn
        // is simply withdrawn from the FIFO instead, with the same outcome.
        std::this_thread::sleep_for(50ms);
        ownerRelease.signal();
        batchStarted.wait();
    }
    if (main) {
        EXPECT_TRUE(vantelo::test::spinUntil([&] { return returned.load(); }, 30s));
    }
    caller.join();

    // Now the queue frees: a block given up on must not run even so.
    if (c.holder == Holder::PastTheLimit || c.holder == Holder::PastTheLimitBatch) {
        if (!main)
            release.signal();
    }
    if (main) {
        EXPECT_TRUE(drainMainQueue());
    } else {
        // Bounded: a queue wedged by a turn nobody takes fails, not hangs.
        EXPECT_TRUE(queue->syncFor(10s, [] {}));
        if (owner.joinable())
            owner.join();
    }
    outcome.ranWhereSyncRuns = rightPlace.load();
    outcome.ranAtAll = ran.load();
    return outcome;
}

} // namespace

// Within the limit the block runs exactly where sync runs it and the caller
// returns after it; past the limit the caller is told so and the block never
// runs, also not once the queue frees. Main-queue cases call from a worker
// while the test's main thread runs the event loop.
TEST(DispatchSyncFor, RunsWhenTheQueueFreesInTimeAndNeverAfterTheCallerGaveUp)
{
    using Kind = DispatchQueue::Kind;
    const SyncForCase cases[] = {
        {"serial, free", Kind::Serial, Holder::None, 10s, true},
        {"serial, frees in time", Kind::Serial, Holder::FreesInTime, 10s, true},
        {"serial, held past the limit", Kind::Serial, Holder::PastTheLimit, 50ms, false},
        {"serial, held past the limit, turn in the drain's batch", Kind::Serial, Holder::PastTheLimitBatch, 300ms,
         false},
        {"serial, zero limit on a held queue", Kind::Serial, Holder::PastTheLimit, 0ms, false},
        {"serial, block outlasts the limit", Kind::Serial, Holder::BlockOutlastsLimit, 100ms, true},
        {"main, free", Kind::Main, Holder::None, 10s, true},
        {"main, frees in time", Kind::Main, Holder::FreesInTime, 10s, true},
        {"main, held past the limit", Kind::Main, Holder::PastTheLimit, 50ms, false},
        // The block starts at once on a spinning main thread, well inside
        // the limit, and then runs past it: the caller waits for its end.
        {"main, block outlasts the limit", Kind::Main, Holder::BlockOutlastsLimit, 1s, true},
    };
    for (const SyncForCase &c : cases) {
        SCOPED_TRACE(c.name);
        const SyncForOutcome outcome = runSyncFor(c);
        EXPECT_EQ(outcome.answer, c.answer);
        EXPECT_EQ(outcome.ranAtAll, c.answer);
        EXPECT_EQ(outcome.finishedAtReturn, c.answer);
        if (c.answer) {
            EXPECT_TRUE(outcome.ranWhereSyncRuns);
        }
    }
}

// Callers that give up one after the other behind a stuck serial queue leave
// nothing behind: when it frees, the queue runs only what was really queued,
// in order.
TEST(DispatchSyncFor, RepeatedTimeOutsBehindAStuckSerialQueueRunNothingLater)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.syncFor.stuck"));
    DispatchSemaphore holding(0), release(0);
    queue->async([&] { holding.signal(); release.wait(); });
    holding.wait();

    std::atomic<int> abandonedRan{0};
    std::vector<int> order; // touched only by the queue's blocks
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(queue->syncFor(1ms, [&] { ++abandonedRan; }));
        queue->async([&order, i] { order.push_back(i); });
    }
    release.signal();
    bool inOrder = false;
    EXPECT_TRUE(queue->syncFor(10s, [&] {
        inOrder = order.size() == 20;
        for (int i = 0; inOrder && i < 20; ++i)
            inOrder = order[std::size_t(i)] == i;
    }));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(abandonedRan.load(), 0);
}

// A global queue never makes a caller wait: the block runs at once on the
// calling thread, even with a zero limit and another block running.
TEST(DispatchSyncFor, ConcurrentQueueRunsTheBlockAtOnceOnTheCallingThread)
{
    auto global = Dispatch::globalQueue();
    // Shared with the running block, which outlives this test's frame by
    // the moment it takes to return from its wait.
    const auto holding = std::make_shared<DispatchSemaphore>(0);
    const auto release = std::make_shared<DispatchSemaphore>(0);
    const auto finished = std::make_shared<DispatchSemaphore>(0);
    global->async([holding, release, finished] {
        holding->signal();
        release->wait();
        finished->signal();
    });
    holding->wait();
    const auto caller = std::this_thread::get_id();
    bool onCaller = false;
    EXPECT_TRUE(global->syncFor(0ns, [&] { onCaller = std::this_thread::get_id() == caller && global->isCurrent(); }));
    EXPECT_TRUE(onCaller);
    release->signal();
    EXPECT_TRUE(finished->waitFor(10s));
}

#ifdef QT_NO_DEBUG
// Like sync, a bounded sync that would wait for itself is refused in release
// builds: nothing runs and the caller learns it, however long the limit.
TEST(DispatchSyncFor, OntoItsOwnQueueIsRefusedLikeSync)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.syncFor.self"));
    bool fromItself = true, ranFromItself = false;
    queue->sync([&] { fromItself = queue->syncFor(10s, [&] { ranFromItself = true; }); });
    EXPECT_FALSE(fromItself);
    EXPECT_FALSE(ranFromItself);

    bool ranOnMain = false;
    EXPECT_FALSE(Dispatch::mainQueue()->syncFor(10s, [&] { ranOnMain = true; }));
    EXPECT_TRUE(drainMainQueue());
    EXPECT_FALSE(ranOnMain);
}
#else
TEST(DispatchSyncForDeathTest, OntoItsOwnQueueAsserts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.syncFor.self"));
    EXPECT_DEATH(queue->sync([&] { queue->syncFor(10s, [] {}); }), "sync");
}
#endif

// The answer the queue assertions rest on, wherever the check runs: only a
// caller running on the queue (in its block, in a sync onto it, or nested
// inside one) passes; the main queue passes on the main thread, also inside
// a sync from there onto another queue (its block runs on the main thread);
// a missing queue never passes.
TEST(DispatchQueueCheck, PassesOnlyOnTheQueueItNames)
{
    auto serial = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.check"));
    auto other = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.check.other"));
    const DispatchQueuePtr none;

    struct Checks
    {
        bool serial = false, other = false, main = false, none = true;
    };
    auto check = [&] {
        return Checks{Dispatch::checkQueue(serial, "test"), Dispatch::checkQueue(other, "test"),
                      Dispatch::checkMainQueue("test"), Dispatch::checkQueue(none, "test")};
    };

    struct Place
    {
        const char *name;
        std::function<Checks()> from;
        bool serial, other, main;
    };
    const Place places[] = {
        {"main thread, outside every queue", check, false, false, true},
        {"a block of the serial queue",
         [&] {
             Checks got;
             DispatchSemaphore done(0);
             serial->async([&] { got = check(); done.signal(); });
             done.wait();
             return got;
         },
         true, false, false},
        {"a sync from the main thread onto the serial queue",
         [&] {
             Checks got;
             serial->sync([&] { got = check(); });
             return got;
         },
         true, false, true},
        {"a sync onto the other queue from the serial queue's block",
         [&] {
             Checks got;
             DispatchSemaphore done(0);
             serial->async([&] {
                 other->sync([&] { got = check(); });
                 done.signal();
             });
             done.wait();
             return got;
         },
         true, true, false},
        {"a plain worker thread",
         [&] {
             Checks got;
             std::thread([&] { got = check(); }).join();
             return got;
         },
         false, false, false},
        {"a main-queue block",
         [&] {
             Checks got;
             std::atomic<bool> done{false};
             Dispatch::mainQueue()->async([&] { got = check(); done = true; });
             EXPECT_TRUE(vantelo::test::spinUntil([&] { return done.load(); }));
             return got;
         },
         false, false, true},
    };
    for (const Place &place : places) {
        SCOPED_TRACE(place.name);
        const Checks got = place.from();
        EXPECT_EQ(got.serial, place.serial);
        EXPECT_EQ(got.other, place.other);
        EXPECT_EQ(got.main, place.main);
        EXPECT_FALSE(got.none);
    }
}
