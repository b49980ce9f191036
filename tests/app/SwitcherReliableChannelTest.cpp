// Packet numbering of the switcher protocol: used once and in order, and
// acknowledged up to an ID, across the wrap of the 15-bit counter.

#include "app/SwitcherProtocol.h"
#include "app/SwitcherReliableChannel.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Arrival = SwitcherReliableChannel::Arrival;

namespace {

const SwitcherReliableChannel::TimePoint kStart(std::chrono::hours(1));

QByteArray packet(quint16 id)
{
    return SwitcherProtocol::datagram(SwitcherProtocol::FlagReliable, 0x8001, 0, id);
}

TEST(SwitcherReliableChannelTest, ArrivalsAreUsedOnceAndInOrderAcrossTheWrap)
{
    SwitcherReliableChannel channel(200ms);
    // Move the expected ID close to the wrap.
    for (quint16 id = 1; id < 0x7ffe; ++id)
        ASSERT_EQ(channel.received(id), Arrival::Next);
    struct Step {
        quint16 id;
        Arrival arrival;
        quint16 lastUsed;
    };
    const Step steps[] = {
        {0x7fff, Arrival::TooEarly, 0x7ffd},    // 0x7ffe was lost
        {0x7ffe, Arrival::Next, 0x7ffe},
        {0x7ffe, Arrival::AlreadyUsed, 0x7ffe}, // sent again: acknowledge, do not use
        {0x7fff, Arrival::Next, 0x7fff},
        {0x0000, Arrival::Next, 0x0000},        // the counter wraps
        {0x7fff, Arrival::AlreadyUsed, 0x0000},
        {0x0002, Arrival::TooEarly, 0x0000},
        {0x0001, Arrival::Next, 0x0001},
        {0x4002, Arrival::AlreadyUsed, 0x0001}, // half the range ahead or more counts as past
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.id);
        EXPECT_EQ(channel.received(step.id), step.arrival);
        EXPECT_EQ(channel.lastUsed(), step.lastUsed);
    }
}

TEST(SwitcherReliableChannelTest, AcknowledgementsCoverEveryPacketUpToTheirIdAndResendTheRest)
{
    SwitcherReliableChannel channel(200ms);
    for (quint16 id = 1; id < 0x7ffe; ++id) {
        ASSERT_EQ(channel.nextPacketId(), id);
        channel.sent(packet(id), kStart);
        channel.acknowledged(id);
    }
    ASSERT_FALSE(channel.hasUnacknowledged());
    for (int i = 0; i < 4; ++i)
        channel.sent(packet(channel.nextPacketId()), kStart); // 0x7ffe, 0x7fff, 0, 1
    EXPECT_EQ(channel.nextPacketId(), 2);

    EXPECT_TRUE(channel.resendsDue(kStart + 199ms).isEmpty());
    const QList<QByteArray> due = channel.resendsDue(kStart + 200ms);
    ASSERT_EQ(due.size(), 4);
    EXPECT_TRUE(SwitcherProtocol::readHeader(due[0])->flags & SwitcherProtocol::FlagResend);
    EXPECT_EQ(channel.nextResend(), kStart + 400ms);

    channel.acknowledged(5);      // not sent yet: ignored
    channel.acknowledged(0x7ffd); // before the oldest in flight: ignored
    EXPECT_EQ(channel.resendsDue(kStart + 400ms).size(), 4);
    channel.acknowledged(0);      // across the wrap: 0x7ffe, 0x7fff and 0
    const QList<QByteArray> left = channel.resendsDue(kStart + 600ms);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(SwitcherProtocol::readHeader(left[0])->packetId, 1);
    channel.acknowledged(1);
    EXPECT_FALSE(channel.hasUnacknowledged());
    EXPECT_FALSE(channel.nextResend());
}

} // namespace
