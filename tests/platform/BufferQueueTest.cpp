/*
 * Pins down how BufferQueue orders, limits and ends its content, and when its triggers fire.
 * sampleAt makes samples timed in twenty-fifths of a second and ptsOf turns a sample back into
 * that count, so the tests compare plain integers. The trigger tests count callback runs, because
 * a trigger answers to its condition turning from false to true and not to the condition merely
 * holding. The last test mixes enqueue, dequeue and trigger changes across threads and checks
 * totals, since the interleaving differs from run to run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/BufferQueue.h"
#include "platform/SampleBuffer.h"

using namespace platform;
using Condition = BufferQueue::TriggerCondition;

namespace {

// A one-byte sample at time `pts`/25 lasting one twenty-fifth; `tag` tells
// equal times apart.
std::shared_ptr<SampleBuffer> sampleAt(int64_t pts, char tag = 0)
{
    const BlockBuffer data = BlockBuffer::fromByteArray(QByteArray(1, tag));
    return SampleBuffer::createWithBlock(data, nullptr, 1, {MediaTime(1, 25), MediaTime(pts, 25), MediaTime(pts, 25)},
                                         {1});
}

int64_t ptsOf(const std::shared_ptr<SampleBuffer> &sample)
{
    // A null sample gives -1, which cannot be mistaken for a sample made here, as their times
    // start at 0.
    return sample ? sample->outputPresentationTime().convertScale(25).value() : -1;
}

} // namespace

TEST(BufferQueue, SortedQueueHandsOutInTimeOrder)
{
    BufferQueue queue(BufferQueue::Ordering::ByOutputPresentationTime);
    for (int64_t pts : {3, 1, 2})
        ASSERT_EQ(queue.enqueue(sampleAt(pts)), BufferQueue::Result::Success);
    EXPECT_EQ(queue.count(), 3);
    EXPECT_EQ(ptsOf(queue.head()), 1);
    EXPECT_EQ(queue.count(), 3); // head leaves it in place
    EXPECT_EQ(ptsOf(queue.dequeue()), 1);
    EXPECT_EQ(ptsOf(queue.dequeue()), 2);
    EXPECT_EQ(ptsOf(queue.dequeue()), 3);
    // An empty queue answers with null at once instead of waiting; the draining loops in later
    // tests rely on it.
    EXPECT_EQ(queue.dequeue(), nullptr);
    EXPECT_EQ(queue.head(), nullptr);
}

TEST(BufferQueue, SortingUsesOutputTimesAcrossScalesAndKeepsArrivalOrderOfEqualTimes)
{
    BufferQueue queue(BufferQueue::Ordering::ByOutputPresentationTime);
    auto late = sampleAt(0, 'a');
    // Only the output time is changed. By the times given at creation, 'a' and 'c' at 0 would both
    // come before 'b' at 2, so the expected order also proves which time is used for sorting.
    late->setOutputPresentationTime(MediaTime(3003, 30000)); // 0.1001 s
    auto early = sampleAt(2, 'b');                           // 0.08 s
    auto sameAsEarlyOtherScale = sampleAt(0, 'c');
    sameAsEarlyOtherScale->setOutputPresentationTime(MediaTime(2400, 30000)); // also 0.08 s
    auto noTime = SampleBuffer::createWithBlock(BlockBuffer::fromByteArray("d"), nullptr, 1,
                                                {MediaTime(1, 25), MediaTime::invalid(), MediaTime::invalid()});
    // Arrival order is d, a, b, c. The times put b and c (both 0.08 s) before a (0.1001 s), with b
    // first because it arrived first.
    for (const auto &s : {noTime, late, early, sameAsEarlyOtherScale})
        queue.enqueue(s);
    std::string order;
    while (auto s = queue.dequeue())
        order += char(s->dataBuffer().data()[0]);
    EXPECT_EQ(order, "bcad"); // no valid time goes last
}

TEST(BufferQueue, FirstInFirstOutCapacityAndDuration)
{
    BufferQueue queue(BufferQueue::Ordering::FirstInFirstOut, 2);
    EXPECT_EQ(queue.duration(), MediaTime::zero());
    EXPECT_EQ(queue.enqueue(sampleAt(3)), BufferQueue::Result::Success);
    EXPECT_EQ(queue.enqueue(sampleAt(1)), BufferQueue::Result::Success);
    EXPECT_EQ(queue.enqueue(sampleAt(2)), BufferQueue::Result::Full);
    // The queue is full at this point, yet null is reported as NullBuffer and not as Full.
    EXPECT_EQ(queue.enqueue(nullptr), BufferQueue::Result::NullBuffer);
    // The sum of two samples of 1/25 each. The refused sample adds nothing, and the gap between
    // times 1 and 3 does not count.
    EXPECT_EQ(queue.duration(), MediaTime(2, 25));
    EXPECT_EQ(ptsOf(queue.dequeue()), 3);
    EXPECT_EQ(ptsOf(queue.dequeue()), 1);
}

TEST(BufferQueue, EndOfDataAndReset)
{
    BufferQueue queue;
    queue.enqueue(sampleAt(1));
    queue.markEndOfData();
    EXPECT_TRUE(queue.containsEndOfData());
    EXPECT_FALSE(queue.isAtEndOfData()); // a buffer is still to be taken
    // A refused sample leaves the queue as it was, so the count stays at 1.
    EXPECT_EQ(queue.enqueue(sampleAt(2)), BufferQueue::Result::AfterEndOfData);
    EXPECT_EQ(queue.count(), 1);
    queue.dequeue();
    EXPECT_TRUE(queue.isAtEndOfData());

    queue.reset();
    EXPECT_FALSE(queue.containsEndOfData());
    EXPECT_EQ(queue.enqueue(sampleAt(2)), BufferQueue::Result::Success);
    queue.enqueue(sampleAt(3));
    queue.reset();
    EXPECT_EQ(queue.count(), 0);
    // Being empty is not enough to be at the end: the mark is needed too, and reset has cleared
    // it.
    EXPECT_FALSE(queue.isAtEndOfData());
}

TEST(BufferQueue, CountTriggerFiresOnceWhenTheCountFirstPassesItsThreshold)
{
    BufferQueue queue(BufferQueue::Ordering::ByOutputPresentationTime);
    int fired = 0;
    int countSeenByCallback = -1;
    const auto token = queue.installTrigger(Condition::CountBecomesGreaterThan, 0, [&] {
        ++fired;
        // Calling into the queue from its own callback would hang if the queue held a
        // non-recursive lock while firing.
        countSeenByCallback = queue.count(); // the queue is usable from its trigger
    });
    EXPECT_FALSE(queue.testTrigger(token));
    for (int64_t pts : {3, 1, 2})
        queue.enqueue(sampleAt(pts));
    // The count passes 0 at the first sample; going on to 2 and 3 keeps the condition true and
    // fires nothing.
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(countSeenByCallback, 1);
    EXPECT_TRUE(queue.testTrigger(token));

    // Fires again only after the condition went false and true again.
    queue.dequeue();
    queue.dequeue();
    EXPECT_EQ(fired, 1);
    // From 3 the count fell to 2 and 1, still above 0. Only this step to 0 makes the condition
    // false, so the next enqueue fires.
    queue.dequeue();
    queue.enqueue(sampleAt(4));
    EXPECT_EQ(fired, 2);

    queue.removeTrigger(token);
    // Emptying the queue makes the next enqueue a fresh crossing, which would fire if the trigger
    // were still installed.
    queue.reset();
    queue.enqueue(sampleAt(5));
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(queue.testTrigger(token));
    queue.removeTrigger(token); // unknown by now: ignored
}

TEST(BufferQueue, ThresholdConditionsTable)
{
    // For the first row the counts run 1, 2, 3, 4, 3, 2, 3: the condition turns true at the third
    // step, false at the sixth and true again at the seventh, so 2 firings. In the third row the
    // condition already holds at 0, turns false at count 2 and fires once on the way back to 1.
    struct Case {
        Condition condition;
        int threshold;
        std::vector<int> steps; // +1 enqueue, -1 dequeue, 0 reset
        int expectedFirings;
    } cases[] = {
        {Condition::CountBecomesGreaterThanOrEqualTo, 3, {+1, +1, +1, +1, -1, -1, +1}, 2},
        {Condition::CountBecomesGreaterThan, 3, {+1, +1, +1}, 0},
        {Condition::CountBecomesLessThan, 2, {+1, +1, +1, -1, -1, -1}, 1},
        {Condition::CountBecomesLessThan, 1, {+1, +1, +1, 0, +1, 0}, 2}, // reset empties
        {Condition::CountBecomesLessThan, 5, {+1, -1}, 0},                // held from the start
    };
    for (const Case &c : cases) {
        // A new queue for each case, so the trigger is installed at count 0 and a condition true
        // there does not fire by itself.
        BufferQueue queue;
        int fired = 0;
        queue.installTrigger(c.condition, c.threshold, [&] { ++fired; });
        int64_t pts = 0;
        for (int step : c.steps) {
            if (step > 0)
                queue.enqueue(sampleAt(pts++));
            else if (step < 0)
                queue.dequeue();
            else
                queue.reset();
        }
        EXPECT_EQ(fired, c.expectedFirings) << "threshold " << c.threshold;
    }
}

TEST(BufferQueue, TriggerRemovesItselfFromItsCallback)
{
    BufferQueue queue;
    int fired = 0;
    // Declared before the call and captured by reference, because the callback needs the token
    // that installTrigger has yet to return.
    BufferQueue::TriggerToken token = 0;
    token = queue.installTrigger(Condition::CountBecomesGreaterThan, 0, [&] {
        ++fired;
        queue.removeTrigger(token); // must not wait for itself
    });
    queue.enqueue(sampleAt(1));
    queue.dequeue();
    queue.enqueue(sampleAt(2));
    EXPECT_EQ(fired, 1);

    // A callback that removes a second trigger crossed by the same step
    // keeps that one from firing.
    int second = 0;
    BufferQueue::TriggerToken secondToken = 0;
    // Sample 2 is still queued. Without this reset the count would already be above 0 and the next
    // enqueue would cross nothing.
    queue.reset();
    // This trigger has to run before the second one for the check to hold, hence its place first.
    queue.installTrigger(Condition::CountBecomesGreaterThan, 0, [&] { queue.removeTrigger(secondToken); });
    secondToken = queue.installTrigger(Condition::CountBecomesGreaterThan, 0, [&] { ++second; });
    queue.enqueue(sampleAt(3));
    EXPECT_EQ(second, 0);
}

// Four threads: two producers, two consumers, a trigger installed and
// removed while they run. Run under ThreadSanitizer as well.
TEST(BufferQueue, ManyThreadsLoseNothingAndFireEachCrossingOnce)
{
    BufferQueue queue(BufferQueue::Ordering::ByOutputPresentationTime);
    constexpr int kPerProducer = 5000;
    std::atomic<int> aboveFirings{0};
    std::atomic<int> belowFirings{0};
    queue.installTrigger(Condition::CountBecomesGreaterThanOrEqualTo, 8, [&] { ++aboveFirings; });
    // Holds from the start at count 0, so it first fires on a fall from 8 to 7.
    queue.installTrigger(Condition::CountBecomesLessThan, 8, [&] { ++belowFirings; });

    std::atomic<int> consumed{0};
    std::atomic<bool> producing{true};
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p) {
        threads.emplace_back([&, p] {
            // Producer 0 gives even times and producer 1 odd ones, so no two samples share a time.
            // An enqueue that does not succeed is tried again, so none is dropped.
            for (int i = 0; i < kPerProducer; ++i)
                while (queue.enqueue(sampleAt(int64_t(i) * 2 + p)) != BufferQueue::Result::Success) {
                }
        });
    }
    for (int c = 0; c < 2; ++c) {
        threads.emplace_back([&] {
            for (;;) {
                // The flag is read before isEmpty. Once it is false nothing more is added, so an
                // empty queue is then final; the other way round, a last sample could slip in
                // between the two checks.
                if (auto s = queue.dequeue())
                    ++consumed;
                else if (!producing.load() && queue.isEmpty())
                    return;
                else
                    std::this_thread::yield();
            }
        });
    }
    // Changes the set of triggers while the other threads are crossing thresholds.
    std::thread churn([&] {
        for (int i = 0; i < 200; ++i) {
            const auto token = queue.installTrigger(Condition::CountBecomesGreaterThan, 4, [] {});
            queue.removeTrigger(token);
        }
    });
    threads[0].join();
    threads[1].join();
    // Cleared only after both producers have ended and before the consumers are joined, which
    // would otherwise never return.
    producing = false;
    threads[2].join();
    threads[3].join();
    churn.join();

    EXPECT_EQ(consumed.load(), 2 * kPerProducer);
    EXPECT_EQ(queue.count(), 0);
    // Every rise to 8 is followed by a fall below it: the two alternate.
    EXPECT_EQ(aboveFirings.load(), belowFirings.load());
}
