#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Dispatch.h"

using namespace std::chrono_literals;
using platform::Dispatch;
using platform::DispatchPriority;
using platform::DispatchSemaphore;
using platform::DispatchTimer;
using SteadyClock = std::chrono::steady_clock;

// A 50 ms timer on the main queue fires 20 times a second: the test waits
// for twenty fires (a timer that stops early never gets there), none before
// its time and none twice in one interval. When a loaded machine holds the
// main thread up for longer than an interval, the fires due meanwhile are
// merged into one (keeping the phase), and twenty fires take longer.
TEST(DispatchTimer, FiftyMillisecondMainQueueTimerFiresTwentyTimesASecond)
{
    std::vector<SteadyClock::time_point> fires;
    auto timer = DispatchTimer::create(Dispatch::mainQueue());
    timer->setEventHandler([&] { fires.push_back(SteadyClock::now()); });
    const auto start = SteadyClock::now();
    timer->setTimer(start + 50ms, 50ms, 20ms);
    timer->resume();
    const bool twenty = vantelo::test::spinUntil([&] { return fires.size() >= 20; }, 30s);
    timer->cancel();
    ASSERT_TRUE(twenty) << fires.size() << " fires";

    // Fires run never before their time, each in an interval after the last.
    int64_t lastInterval = 0;
    for (const auto &fire : fires) {
        const int64_t interval = (fire - start) / 50ms;
        EXPECT_GT(interval, lastInterval);
        lastInterval = interval;
    }
    EXPECT_GE(fires.front() - start, 50ms);
    EXPECT_GE(fires.at(19) - start, 1000ms);
}

// Deadlines that pass while the target queue is busy merge into the one fire
// already waiting there: the queue held over two deadlines gets one fire when
// it frees, not two back to back, and the next on the timer's own phase.
TEST(DispatchTimer, DeadlinesPassedWhileTheQueueIsBusyMergeIntoTheWaitingFire)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.timer.busy"));
    std::mutex mutex;
    std::vector<SteadyClock::time_point> fires;
    auto timer = DispatchTimer::create(queue);
    timer->setEventHandler([&] {
        std::lock_guard lock(mutex);
        fires.push_back(SteadyClock::now());
    });
    const auto start = SteadyClock::now();
    DispatchSemaphore held(0);
    queue->async([&] {
        held.signal();
        std::this_thread::sleep_until(start + 130ms);
    });
    held.wait();
    timer->setTimer(start + 50ms, 50ms, 0ms);
    timer->resume();
    // The fire the held deadlines merged into, and two on the timer's phase.
    const bool three = vantelo::test::spinUntil(
        [&] {
            std::lock_guard lock(mutex);
            return fires.size() >= 3;
        },
        30s);
    timer->cancel();

    std::lock_guard lock(mutex);
    ASSERT_TRUE(three) << fires.size() << " fires";
    EXPECT_GE(fires.front() - start, 130ms);
    int64_t lastInterval = -1;
    for (const auto &fire : fires) {
        const int64_t interval = (fire - start) / 50ms;
        EXPECT_GT(interval, lastInterval) << "two fires in one 50 ms interval";
        lastInterval = interval;
    }
}

// After cancel() returns, the handler is not running and never runs again,
// also when cancel comes from another thread while fires are in flight.
TEST(DispatchTimer, CancelFromAnotherThreadStopsTheHandlerForGood)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.timer"));
    auto timer = DispatchTimer::create(queue);
    std::atomic<int> fires{0};
    std::atomic<bool> running{false};
    DispatchSemaphore firedFiveTimes(0);
    timer->setEventHandler([&] {
        running = true;
        if (++fires == 5)
            firedFiveTimes.signal();
        std::this_thread::sleep_for(2ms); // a handler that takes time, for the cancel to meet
        running = false;
    });
    timer->setTimer(0ns, 1ms, 0ns);
    timer->resume();
    ASSERT_TRUE(firedFiveTimes.waitFor(10s));

    bool runningAfterCancel = true;
    int firesAtCancel = 0;
    std::thread canceller([&] {
        timer->cancel();
        runningAfterCancel = running.load();
        firesAtCancel = fires.load();
    });
    canceller.join();
    std::this_thread::sleep_for(50ms); // no fire may come after the cancel
    ASSERT_TRUE(queue->sync([] {}));

    EXPECT_TRUE(timer->isCancelled());
    EXPECT_FALSE(runningAfterCancel);
    EXPECT_EQ(fires.load(), firesAtCancel);
}

// A handler may cancel its timer, and may destroy it: the run in progress
// finishes safely and nothing fires afterwards.
TEST(DispatchTimer, HandlerCanCancelAndDestroyItsOwnTimer)
{
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "cancel");
        auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.selfcancel"));
        std::shared_ptr<DispatchTimer> timer = DispatchTimer::create(queue);
        std::weak_ptr<DispatchTimer> weak = timer;
        std::atomic<int> fires{0};
        DispatchSemaphore stopped(0);
        // The handler owns the only reference once the test lets go of it.
        auto holder = std::make_shared<std::shared_ptr<DispatchTimer>>(timer);
        timer->setEventHandler([&, holder, destroy] {
            if (++fires == 3) {
                if (destroy)
                    holder->reset();
                else
                    (*holder)->cancel();
                stopped.signal();
            }
        });
        timer->setTimer(0ns, 1ms, 0ns);
        timer->resume();
        timer.reset();
        ASSERT_TRUE(stopped.waitFor(10s));
        std::this_thread::sleep_for(30ms); // no fire may come after the stop
        ASSERT_TRUE(queue->sync([] {}));
        EXPECT_EQ(fires.load(), 3);
        if (destroy)
            EXPECT_TRUE(weak.expired());
        else
            holder->reset();
    }
}

// A timer on a concurrent queue whose handler is slower than its interval:
// fires merge and the handler never runs twice at once.
TEST(DispatchTimer, SlowHandlerNeverOverlapsItselfOnAConcurrentQueue)
{
    auto timer = DispatchTimer::create(Dispatch::globalQueue(DispatchPriority::High));
    std::atomic<int> inside{0}, overlaps{0}, fires{0};
    timer->setEventHandler([&] {
        if (inside.fetch_add(1) != 0)
            ++overlaps;
        std::this_thread::sleep_for(5ms); // longer than the interval: fires would overlap if let
        ++fires;
        inside.fetch_sub(1);
    });
    const auto start = SteadyClock::now();
    timer->setTimer(0ns, 1ms, 0ns);
    timer->resume();
    // Forty intervals and more go by for every eight fires.
    const bool many = vantelo::test::spinUntil([&] { return fires.load() >= 8; }, 30s);
    timer->cancel();
    const auto elapsed = SteadyClock::now() - start;
    ASSERT_TRUE(many) << fires.load() << " fires";
    EXPECT_EQ(overlaps.load(), 0);
    // One 5 ms run after another, merged, not a run for every interval.
    EXPECT_LE(fires.load(), elapsed / 5ms + 1);
}

// A suspended timer does not fire; resuming it continues; an interval of zero
// fires once; a new schedule replaces the old one.
TEST(DispatchTimer, SuspendResumeOneShotAndReschedule)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.suspend"));
    std::atomic<int> fires{0};
    auto timer = DispatchTimer::create(queue);
    timer->setEventHandler([&] { ++fires; });

    // Made suspended: a schedule alone fires nothing.
    timer->setTimer(0ns, 0ns, 0ns);
    std::this_thread::sleep_for(30ms); // a timer not resumed may not fire
    EXPECT_EQ(fires.load(), 0);

    // Resumed: the one-shot fires once.
    timer->resume();
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return fires.load() == 1; }));
    std::this_thread::sleep_for(30ms); // the one-shot may not fire again
    EXPECT_EQ(fires.load(), 1);

    // Rescheduled as repeating, then suspended: firing stops.
    timer->setTimer(0ns, 2ms, 0ns);
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return fires.load() >= 4; }));
    timer->suspend();
    ASSERT_TRUE(queue->sync([] {}));
    const int atSuspend = fires.load();
    std::this_thread::sleep_for(30ms); // no fire may come while suspended
    ASSERT_TRUE(queue->sync([] {}));
    EXPECT_EQ(fires.load(), atSuspend);

    timer->resume();
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return fires.load() >= atSuspend + 3; }));

    // A far first fire replaces a near one.
    timer->setTimer(10s, 0ns, 0ns);
    ASSERT_TRUE(queue->sync([] {}));
    const int atReschedule = fires.load();
    std::this_thread::sleep_for(30ms); // the near fire may not come
    ASSERT_TRUE(queue->sync([] {}));
    EXPECT_EQ(fires.load(), atReschedule);
    timer->cancel();
}

// Delayed work runs on its queue no earlier than its delay, in the order of
// its deadlines, whatever the order of the calls. A deadline is the time of
// its call plus its delay: each call is timed, so that a loaded machine
// holding this thread up between two calls moves the deadlines it expects.
TEST(DispatchAfter, RunsOnTheQueueAfterTheDelayInDeadlineOrder)
{
    auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.after"));
    std::mutex mutex;
    std::vector<std::pair<int, SteadyClock::time_point>> runs;
    auto record = [&](int id) {
        return [&, id] {
            const bool onQueue = queue->isCurrent();
            std::lock_guard lock(mutex);
            runs.emplace_back(onQueue ? id : -id, SteadyClock::now());
        };
    };
    // Ids 1, 2, 3 by delay, called in the order 3, 1, 2; each deadline lies
    // between the two times around its call, plus its delay.
    const std::pair<int, std::chrono::milliseconds> calls[] = {{3, 120ms}, {1, 40ms}, {2, 80ms}};
    SteadyClock::time_point earliest[4];
    SteadyClock::time_point latest[4];
    for (const auto &[id, delay] : calls) {
        const auto before = SteadyClock::now();
        Dispatch::after(delay, queue, record(id));
        earliest[id] = before + delay;
        latest[id] = SteadyClock::now() + delay;
    }
    ASSERT_TRUE(vantelo::test::spinUntil([&] {
        std::lock_guard lock(mutex);
        return runs.size() == 3;
    }));
    std::lock_guard lock(mutex);
    int position[4] = {};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const int id = runs[i].first;
        ASSERT_TRUE(id >= 1 && id <= 3) << "run " << i << " off its queue";
        position[id] = int(i);
        EXPECT_GE(runs[i].second, earliest[id]) << "id " << id << " ran before its delay";
        EXPECT_LT(runs[i].second - earliest[id], 5s) << "id " << id;
    }
    for (int a = 1; a <= 3; ++a) {
        for (int b = 1; b <= 3; ++b) {
            if (latest[a] < earliest[b]) {
                EXPECT_LT(position[a], position[b]) << "id " << a << " is due before id " << b;
            }
        }
    }
}

// Without a queue there is nothing to run on: reported, nothing crashes.
TEST(DispatchAfter, MissingQueueIsReportedNotFatal)
{
    Dispatch::after(1ms, nullptr, [] {});
    EXPECT_EQ(DispatchTimer::create(nullptr), nullptr);
    std::this_thread::sleep_for(10ms); // nothing may run late from the refused call
}

TEST(DispatchAfter, RunsOnTheMainQueue)
{
    bool ranOnMain = false;
    bool ran = false;
    Dispatch::after(10ms, Dispatch::mainQueue(), [&] {
        ranOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        ran = true;
    });
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return ran; }));
    EXPECT_TRUE(ranOnMain);
}

// Once: the block runs exactly once when many threads arrive together, and
// every caller returns only after it has run.
TEST(DispatchOnce, RunsExactlyOnceAcrossThreads)
{
    platform::DispatchOnceFlag flag;
    std::atomic<int> runs{0};
    std::atomic<bool> initialised{false};
    std::atomic<int> sawUninitialised{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            Dispatch::once(flag, [&] {
                ++runs;
                std::this_thread::sleep_for(20ms); // others meet the once while it runs
                initialised = true;
            });
            if (!initialised)
                ++sawUninitialised;
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawUninitialised.load(), 0);

    // A throwing block is reported and counts as run.
    platform::DispatchOnceFlag throwing;
    int attempts = 0;
    Dispatch::once(throwing, [&] { ++attempts; throw std::runtime_error("deliberate"); });
    Dispatch::once(throwing, [&] { ++attempts; });
    EXPECT_EQ(attempts, 1);
}

TEST(DispatchSemaphore, CountsTimesOutAndWakesAWaiter)
{
    DispatchSemaphore semaphore(2);
    EXPECT_TRUE(semaphore.tryWait());
    semaphore.wait();
    EXPECT_FALSE(semaphore.tryWait());

    const auto start = SteadyClock::now();
    EXPECT_FALSE(semaphore.waitFor(50ms));
    EXPECT_GE(SteadyClock::now() - start, 50ms);

    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms); // the waiter is waiting by then (it waits as long as need be)
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.waitFor(10s));
    signaller.join();
    EXPECT_EQ(semaphore.value(), 0);

    semaphore.signal();
    semaphore.signal();
    EXPECT_EQ(semaphore.value(), 2);
}
