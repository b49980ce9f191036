#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/DispatchWorkerPool.h"

using namespace std::chrono_literals;
using platform::Dispatch;
using platform::DispatchPriority;
using platform::DispatchQueue;
using platform::DispatchSemaphore;

namespace {

// Waits (without spinning the event loop) until a block queued behind
// everything already queued has run.
void drain(const platform::DispatchQueuePtr &queue)
{
    ASSERT_TRUE(queue->sync([] {}));
}

} // namespace

// The ordering and exclusion guarantees of a serial queue under contention:
// every producer's blocks run in the order it queued them, and no two blocks
// ever overlap.
TEST(DispatchSerialQueue, BlocksFromFourThreadsRunInEachProducersOrderAndNeverTogether)
{
    constexpr int kProducers = 4;
    constexpr int kBlocksEach = 2500;
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.serial"));

    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // Touched only by blocks of the queue; the queue's exclusion protects them.
    std::vector<int> lastSeen(kProducers, -1);
    int outOfOrder = 0;
    int total = 0;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kBlocksEach; ++i) {
                queue->async([&, p, i] {
                    if (inside.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    if (lastSeen[p] != i - 1)
                        ++outOfOrder;
                    lastSeen[p] = i;
                    ++total;
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto &producer : producers)
        producer.join();
    drain(queue);

    EXPECT_EQ(total, kProducers * kBlocksEach);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(overlaps.load(), 0);
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(lastSeen[p], kBlocksEach - 1);
}

// sync waits for everything queued before it, runs exclusive of the queue's
// other blocks, and what is queued after it runs after it.
TEST(DispatchSerialQueue, SyncRunsAfterEarlierAsyncBlocksAndBeforeLaterOnes)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.sync"));
    std::mutex mutex;
    std::vector<int> order;
    auto record = [&](int value) {
        std::lock_guard lock(mutex);
        order.push_back(value);
    };

    DispatchSemaphore gate(0);
    queue->async([&] { gate.wait(); record(1); }); // holds the queue until released
    queue->async([&] { record(2); });
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms); // the sync mostly comes while the queue is held (either way, same order)
        gate.signal();
    });
    bool sawCurrent = false;
    EXPECT_TRUE(queue->sync([&] {
        sawCurrent = queue->isCurrent();
        record(3);
    }));
    queue->async([&] { record(4); });
    releaser.join();
    drain(queue);

    EXPECT_TRUE(sawCurrent);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// A sync from a block of another queue runs on the caller's thread while the
// target is held; the chain is tracked, so isCurrent holds for both queues.
TEST(DispatchSerialQueue, NestedSyncMarksBothQueuesCurrent)
{
    auto outer = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.outer"));
    auto inner = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.inner"));
    bool outerCurrent = false, innerCurrent = false, innerCurrentOutside = true;
    std::shared_ptr<DispatchQueue> innermost;
    outer->sync([&] {
        innerCurrentOutside = inner->isCurrent();
        inner->sync([&] {
            outerCurrent = outer->isCurrent();
            innerCurrent = inner->isCurrent();
            innermost = DispatchQueue::current();
        });
    });
    EXPECT_FALSE(innerCurrentOutside);
    EXPECT_TRUE(outerCurrent);
    EXPECT_TRUE(innerCurrent);
    EXPECT_EQ(innermost, inner);
    EXPECT_FALSE(outer->isCurrent());
    EXPECT_EQ(DispatchQueue::current(), nullptr);
}

#ifdef QT_NO_DEBUG
// In release builds a sync that would wait for itself is refused: the block
// does not run and the caller learns it (debug builds assert instead).
TEST(DispatchSerialQueue, SyncOntoItsOwnQueueIsRefusedWithoutDeadlock)
{
    auto first = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.self"));
    auto second = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.other"));
    bool direct = true, viaChain = true, ranDirect = false, ranChain = false;
    first->sync([&] {
        direct = first->sync([&] { ranDirect = true; });
        second->sync([&] { viaChain = first->sync([&] { ranChain = true; }); });
    });
    EXPECT_FALSE(direct);
    EXPECT_FALSE(viaChain);
    EXPECT_FALSE(ranDirect);
    EXPECT_FALSE(ranChain);
}
#else
TEST(DispatchSerialQueueDeathTest, SyncOntoItsOwnQueueAsserts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.self"));
    EXPECT_DEATH(queue->sync([&] { queue->sync([] {}); }), "sync");
}
#endif

// A throwing block is reported and the queue keeps running later blocks.
TEST(DispatchSerialQueue, ThrowingBlockDoesNotStopTheQueue)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.throws"));
    std::atomic<bool> ranAfter{false};
    queue->async([] { throw std::runtime_error("deliberate"); });
    queue->async([] { throw 42; });
    queue->async([&] { ranAfter = true; });
    drain(queue);
    EXPECT_TRUE(ranAfter.load());
}

// Many serial queues, each with its own work, make progress together and do
// not need a thread each: a queue blocked in a wait does not stop the others.
TEST(DispatchSerialQueue, BlockedQueuesDoNotStarveOtherQueues)
{
    const int blocked = 2 * std::max(2, int(std::thread::hardware_concurrency())) + 4;
    DispatchSemaphore release(0);
    std::vector<platform::DispatchQueuePtr> waiting;
    for (int i = 0; i < blocked; ++i) {
        auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.blocked"));
        queue->async([&] { release.wait(); });
        waiting.push_back(queue);
    }
    auto freeQueue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.free"));
    DispatchSemaphore done(0);
    freeQueue->async([&] { done.signal(); });
    EXPECT_TRUE(done.waitFor(10s));
    for (int i = 0; i < blocked; ++i)
        release.signal();
    for (auto &queue : waiting)
        drain(queue);
}

// Work with a frame's deadline does not wait behind other work that holds
// every thread of the pool (files being opened, decoders waiting for their
// threads): a high-priority queue gets a thread at once, not only once the
// pool's supervisor has seen no progress for a while.
TEST(DispatchSerialQueue, HighPriorityWorkGetsAThreadAtOnceWhenEveryThreadIsHeld)
{
    auto &pool = platform::DispatchWorkerPool::shared();
    const int held = std::max({2, int(std::thread::hardware_concurrency()), pool.threadCount()});
    DispatchSemaphore release(0);
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < held; ++i) {
        Dispatch::globalQueue(DispatchPriority::Default)->async([&] {
            ++running;
            release.wait();
            ++finished;
        });
    }
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return running.load() == held; }, 10s));
    ASSERT_EQ(pool.threadCount(), held) << "every thread of the pool is held";

    auto render = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.render"), DispatchPriority::High);
    DispatchSemaphore rendered(0);
    render->async([&] { rendered.signal(); });
    EXPECT_EQ(pool.threadCount(), held + 1) << "the high work was given a thread as it was queued";
    EXPECT_TRUE(rendered.waitFor(10s));
    EXPECT_EQ(running.load(), held) << "while the other work still held its threads";

    for (int i = 0; i < held; ++i)
        release.signal();
    drain(render);
    // The blocks use the semaphore and the counters until they return.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return finished.load() == held; }, 10s));
}

// A queue stays alive while it has work, even when its creator lets it go.
TEST(DispatchSerialQueue, QueueOutlivesItsLastHolderUntilItsWorkHasRun)
{
    DispatchSemaphore ran(0);
    std::weak_ptr<DispatchQueue> weak;
    {
        auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.orphan"));
        weak = queue;
        queue->async([] { std::this_thread::sleep_for(10ms); }); // work still running as the last holder lets go
        queue->async([&] { ran.signal(); });
    }
    EXPECT_TRUE(ran.waitFor(5s));
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return weak.expired(); }));
}

// Global queues run blocks concurrently, and each reports itself current.
TEST(DispatchGlobalQueue, RunsBlocksConcurrently)
{
    auto global = Dispatch::globalQueue(DispatchPriority::Default);
    EXPECT_EQ(global, Dispatch::globalQueue());
    EXPECT_NE(global, Dispatch::globalQueue(DispatchPriority::Background));
    EXPECT_EQ(global->kind(), DispatchQueue::Kind::Concurrent);

    // Two blocks that each wait for the other can only finish if they overlap.
    DispatchSemaphore first(0), second(0);
    std::atomic<int> finished{0};
    std::atomic<int> current{0};
    global->async([&] {
        current += global->isCurrent();
        second.signal();
        if (first.waitFor(10s))
            ++finished;
    });
    global->async([&] {
        current += global->isCurrent();
        first.signal();
        if (second.waitFor(10s))
            ++finished;
    });
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return finished.load() == 2; }, 10s));
    EXPECT_EQ(current.load(), 2);
}

TEST(DispatchGlobalQueue, AllPrioritiesRunWork)
{
    std::atomic<int> ran{0};
    for (auto priority : {DispatchPriority::High, DispatchPriority::Default, DispatchPriority::Low,
                          DispatchPriority::Background})
        Dispatch::globalQueue(priority)->async([&] { ++ran; });
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return ran.load() == 4; }));
}

// Main-queue blocks run on the application's thread, in order, from the event
// loop; sync from another thread waits for the block to run there.
TEST(DispatchMainQueue, RunsBlocksOnTheMainThreadInOrder)
{
    auto main = Dispatch::mainQueue();
    EXPECT_EQ(main->kind(), DispatchQueue::Kind::Main);
    EXPECT_TRUE(main->isCurrent()); // the test body runs on the main thread

    std::vector<int> order;
    bool allOnMain = true;
    for (int i = 0; i < 100; ++i) {
        main->async([&, i] {
            allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
            order.push_back(i);
        });
    }
    EXPECT_TRUE(order.empty()); // nothing runs until the event loop does
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return order.size() == 100; }));
    EXPECT_TRUE(allOnMain);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(DispatchMainQueue, SyncFromAnotherThreadRunsOnTheMainThread)
{
    auto main = Dispatch::mainQueue();
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    bool workerSawCurrent = true;
    std::thread worker([&] {
        workerSawCurrent = main->isCurrent();
        main->sync([&] { ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread(); });
        returned = true;
    });
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_FALSE(workerSawCurrent);
}

#ifdef QT_NO_DEBUG
TEST(DispatchMainQueue, SyncFromTheMainThreadIsRefused)
{
    bool ran = false;
    EXPECT_FALSE(Dispatch::mainQueue()->sync([&] { ran = true; }));
    EXPECT_FALSE(ran);
}
#endif

// A main-queue block that spins a nested event loop does not have other
// main-queue blocks run inside it: they run after it returns, in order.
TEST(DispatchMainQueue, BlocksDoNotNestInsideANestedEventLoop)
{
    auto main = Dispatch::mainQueue();
    std::vector<int> order;
    bool outerDone = false;
    main->async([&] {
        order.push_back(1);
        main->async([&] { order.push_back(3); });
        vantelo::test::spinFor(50ms); // nested event loop
        order.push_back(2);
        outerDone = true;
    });
    main->async([&] { order.push_back(4); }); // queued before the inner block
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return order.size() == 4; }));
    EXPECT_TRUE(outerDone);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 4, 3}));
}

// Main-queue work queued from worker threads keeps each thread's order.
TEST(DispatchMainQueue, AsyncFromWorkersKeepsEachWorkersOrder)
{
    auto main = Dispatch::mainQueue();
    constexpr int kEach = 500;
    std::vector<int> lastSeen(3, -1);
    int outOfOrder = 0, total = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                main->async([&, w, i] {
                    if (lastSeen[w] != i - 1)
                        ++outOfOrder;
                    lastSeen[w] = i;
                    ++total;
                });
            }
        });
    }
    for (auto &worker : workers)
        worker.join();
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return total == 3 * kEach; }));
    EXPECT_EQ(outOfOrder, 0);
}
