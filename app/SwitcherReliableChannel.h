#pragma once

#include "platform/MonotonicClock.h"

#include <QByteArray>
#include <QList>

#include <optional>

// The reliable half of one session of the switcher protocol, seen from one
// end: numbers the packets it sends, keeps them until they are acknowledged
// and says when to send them again; numbers the packets it receives so that
// they are used once and in order. The program's link and the test simulator
// each keep one per session.
//
// Packet IDs count from 1 modulo 2^15. An acknowledgement covers every packet
// up to its ID. A received packet is used only when it is the next one
// expected; an earlier one is a resend already used (acknowledge it again),
// a later one came past a lost packet (drop it: its sender sends it again).
//
// Threads: none of its own; its owner serialises every call.
class SwitcherReliableChannel
{
public:
    using TimePoint = platform::MonotonicClock::TimePoint;
    using Duration = platform::MonotonicClock::Duration;

    enum class Arrival { Next, AlreadyUsed, TooEarly };

    explicit SwitcherReliableChannel(Duration resendInterval) : m_resendInterval(resendInterval) {}

    // Sending: the ID of the next packet, then the packet made with it.
    quint16 nextPacketId() const { return m_nextPacketId; }
    void sent(const QByteArray &datagram, TimePoint now);
    // The peer has used every packet up to `ackId`.
    void acknowledged(quint16 ackId);
    bool hasUnacknowledged() const { return !m_unacknowledged.isEmpty(); }
    // Packets due to be sent again at `now`, with the resend flag set; their
    // next resend is an interval later.
    QList<QByteArray> resendsDue(TimePoint now);
    // Every packet still in flight from `firstId` on, at once (the peer asked
    // for them), with the resend flag set.
    QList<QByteArray> resendFrom(quint16 firstId, TimePoint now);
    std::optional<TimePoint> nextResend() const;
    // When the oldest packet still in flight was first sent.
    std::optional<TimePoint> oldestSentAt() const;

    // Receiving: what to do with a reliable packet of this ID.
    Arrival received(quint16 packetId);
    // The ID to acknowledge: the last packet used in order (0 before any).
    quint16 lastUsed() const { return quint16((m_expected - 1) & 0x7fff); }

private:
    struct Pending {
        quint16 packetId;
        QByteArray datagram;
        TimePoint sentAt;
        TimePoint resendAt;
    };

    Duration m_resendInterval;
    quint16 m_nextPacketId = 1;
    quint16 m_expected = 1;
    QList<Pending> m_unacknowledged; // oldest first
};
