#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

#include "platform/Dispatch.h"
#include "platform/DispatchGroup.h"

using namespace std::chrono_literals;
using platform::Dispatch;
using platform::DispatchGroup;
using platform::DispatchSemaphore;

// An owner waiting for the work it handed out: the wait ends when the last
// piece has run, and only then, whatever queue it ran on.
TEST(DispatchGroup, WaitEndsWhenTheLastPieceHasRunOnEveryKindOfQueue)
{
    const auto group = std::make_shared<DispatchGroup>();
    EXPECT_TRUE(group->waitFor(0ms)) << "nothing in flight";

    const auto serial = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.group"));
    const auto global = Dispatch::globalQueue(platform::DispatchPriority::Background);
    const auto gate = std::make_shared<DispatchSemaphore>(0);
    for (const auto &queue : {serial, global, serial})
        DispatchGroup::async(group, queue, [gate] {
            gate->wait();
        });
    group->enter(); // a piece of work that is not a block
    EXPECT_EQ(group->count(), 4);
    EXPECT_FALSE(group->waitFor(50ms)) << "three blocks and a piece still in flight";

    for (int i = 0; i < 3; ++i)
        gate->signal();
    ASSERT_TRUE(serial->sync([] {}));
    EXPECT_FALSE(group->waitFor(50ms)) << "the piece entered by hand is still in flight";
    group->leave();
    EXPECT_TRUE(group->waitFor(10s));
    EXPECT_EQ(group->count(), 0);
}

// What a block holds is part of its piece: released before the wait ends
// (an owner waits for a session's teardown, not only for its discard call),
// also when the block throws.
TEST(DispatchGroup, ABlocksCapturesAreReleasedBeforeTheWaitEnds)
{
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throwing block" : "plain block");
        const auto group = std::make_shared<DispatchGroup>();
        const auto queue = Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.group"));
        const auto gate = std::make_shared<DispatchSemaphore>(0);
        auto held = std::make_shared<int>(7);
        const std::weak_ptr<int> watched = held;
        DispatchGroup::async(group, queue, [held = std::move(held), gate, throws] {
            gate->wait();
            if (throws)
                throw std::runtime_error("thrown on purpose by the test");
        });
        EXPECT_FALSE(watched.expired());
        gate->signal();
        ASSERT_TRUE(group->waitFor(10s));
        EXPECT_TRUE(watched.expired());
    }
}
