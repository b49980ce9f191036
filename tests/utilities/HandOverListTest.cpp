#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/HandOverList.h"
#include "platform/Dispatch.h"

#include <atomic>
#include <barrier>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Entry
{
    int thread = 0;
    int index = 0;
    std::shared_ptr<int> payload; // counts the entries alive
};

// A list taken on a serial queue, as the log writers take theirs. The taker
// records, per thread, the indexes in the order taken.
class Writer
{
public:
    explicit Writer(int threads)
        : m_queue(platform::Dispatch::createSerialQueue(QStringLiteral("test.handOverList"))),
          m_taken(size_t(threads)), m_lastTaken(size_t(threads))
    {
        for (auto &last : m_lastTaken)
            last.store(-1);
    }

    ~Writer() { m_queue->sync([] {}); }

    void handOver(Entry entry)
    {
        m_list.handOver(std::move(entry), [this](HandOverList<Entry>::Ticket ticket) { postTake(ticket); });
    }

    // The job the entry that finds the list empty queues; a test may queue it
    // itself to stand for a thread held up between the two steps.
    void postTake(HandOverList<Entry>::Ticket ticket)
    {
        m_queue->async([this, ticket] {
            m_list.takeAll(ticket, [this](Entry &&entry) {
                m_taken[size_t(entry.thread)].push_back(entry.index);
                m_lastTaken[size_t(entry.thread)].store(entry.index, std::memory_order_release);
            });
        });
    }

    int lastTaken(int thread) const { return m_lastTaken[size_t(thread)].load(std::memory_order_acquire); }

    // After a wait on the queue.
    const std::vector<int> &taken(int thread) const { return m_taken[size_t(thread)]; }

    platform::DispatchQueuePtr m_queue;
    HandOverList<Entry> m_list;

private:
    std::vector<std::vector<int>> m_taken;        // on the queue only
    std::vector<std::atomic<int>> m_lastTaken;
};

TEST(HandOverList, EveryEntryIsTakenOnceInItsThreadsOrderAndBeforeAWaitThatStartsAfterIt)
{
    constexpr int kThreads = 8;
    constexpr int kEntries = 4000;
    Writer writer(kThreads);
    std::barrier start(kThreads);
    std::atomic<int> failedWaits {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kEntries; ++i) {
                writer.handOver({t, i, nullptr});
                // Now and then the caller waits on the writer's queue: its
                // entry must be taken by then, whatever the other threads are
                // halfway through.
                if (i % 61 == t && (!writer.m_queue->sync([] {}) || writer.lastTaken(t) < i))
                    failedWaits.fetch_add(1);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    writer.m_queue->sync([] {});

    EXPECT_EQ(failedWaits.load(), 0) << "an entry was not taken before a wait that started after it";
    std::vector<int> expected(kEntries);
    for (int i = 0; i < kEntries; ++i)
        expected[size_t(i)] = i;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(writer.taken(t), expected) << "thread " << t;
}

// The job runs at once, before the entry of the thread that queued it is in
// the list (that thread is still on its way back from queuing it): the job
// waits for the entry instead of taking nothing and leaving it behind.
TEST(HandOverList, AJobThatRunsBeforeItsEntryIsInTheListWaitsForIt)
{
    Writer writer(1);
    for (int i = 0; i < 20; ++i) {
        std::latch jobStarted(1);
        writer.m_list.handOver({0, i, nullptr}, [&](HandOverList<Entry>::Ticket ticket) {
            writer.m_queue->async([&jobStarted] { jobStarted.count_down(); });
            writer.postTake(ticket);
            jobStarted.wait();
        });
        ASSERT_TRUE(writer.m_queue->sync([] {}));
        ASSERT_EQ(writer.lastTaken(0), i) << "the entry was left behind by its own job";
    }
}

TEST(HandOverList, CountsWhatWaitsAndFreesWhatWasNeverTaken)
{
    auto alive = std::make_shared<int>(0);
    HandOverList<Entry>::Ticket lastTicket = 0;
    {
        HandOverList<Entry> list;
        const auto post = [&](HandOverList<Entry>::Ticket ticket) { lastTicket = ticket; };
        EXPECT_EQ(list.waitingCount(), 0u);
        for (int i = 0; i < 3; ++i)
            list.handOver({0, i, alive}, post);
        EXPECT_EQ(list.waitingCount(), 3u);
        list.handOver({0, 3, alive}, post);
        EXPECT_EQ(list.waitingCount(), 4u);
        EXPECT_EQ(lastTicket, 1u) << "only the entry that found the list empty queues a job";

        std::vector<int> taken;
        list.takeAll(lastTicket, [&](Entry &&entry) { taken.push_back(entry.index); });
        EXPECT_EQ(taken, (std::vector<int> {0, 1, 2, 3}));
        EXPECT_EQ(list.waitingCount(), 0u);

        list.handOver({0, 4, alive}, post);
        list.handOver({0, 5, alive}, post);
        EXPECT_EQ(lastTicket, 2u);
        EXPECT_EQ(list.waitingCount(), 2u);
        EXPECT_EQ(alive.use_count(), 3);
    }
    EXPECT_EQ(alive.use_count(), 1) << "entries never taken are destroyed with the list";
}

} // namespace
