/*
 * Keeps sent packets in a queue ordered by ID until the peer confirms them. sent() appends,
 * acknowledged() removes from the front, and the two resend methods flag the stored copies and
 * return them for the caller to transmit. Receiving moves only m_expected. ID comparisons go
 * through forward(), so they hold across the wrap.
 */
#include "app/SwitcherReliableChannel.h"

#include "app/SwitcherProtocol.h"

namespace {

// Distance from `from` forward to `to`, modulo 2^15.
quint16 forward(quint16 from, quint16 to)
{
    return quint16((to - from) & SwitcherProtocol::kPacketIdMask);
}

} // namespace

// The datagram must already carry nextPacketId(): it is filed under the counter unchecked. It must
// not be empty, because a resend edits its first byte.
void SwitcherReliableChannel::sent(const QByteArray &datagram, TimePoint now)
{
    m_unacknowledged.append({m_nextPacketId, datagram, now, now + m_resendInterval});
    m_nextPacketId = quint16((m_nextPacketId + 1) & SwitcherProtocol::kPacketIdMask);
}

void SwitcherReliableChannel::acknowledged(quint16 ackId)
{
    // Only IDs of packets in flight count; an acknowledgement from the
    // future (or far past) would otherwise drop packets never received.
    const quint16 oldest = m_unacknowledged.isEmpty() ? m_nextPacketId : m_unacknowledged.first().packetId;
    // With 5 to 7 in flight and 8 next, 6 lies at distance 1, below 3, and passes; 4 lies at
    // 0x7fff and is ignored. An empty queue makes the limit 0, which refuses every ID.
    if (forward(oldest, ackId) >= forward(oldest, m_nextPacketId))
        return;
    while (!m_unacknowledged.isEmpty() && forward(m_unacknowledged.first().packetId, ackId) < 0x4000)
        m_unacknowledged.removeFirst();
}

QList<QByteArray> SwitcherReliableChannel::resendsDue(TimePoint now)
{
    QList<QByteArray> due;
    for (Pending &pending : m_unacknowledged) {
        if (pending.resendAt > now)
            continue;
        pending.datagram[0] = char(pending.datagram[0] | (SwitcherProtocol::FlagResend << 3));
        pending.resendAt = now + m_resendInterval;
        due.append(pending.datagram);
    }
    return due;
}

QList<QByteArray> SwitcherReliableChannel::resendFrom(quint16 firstId, TimePoint now)
{
    QList<QByteArray> again;
    if (m_unacknowledged.isEmpty())
        return again;
    // Only an ID in flight names a place to start from.
    const quint16 oldest = m_unacknowledged.first().packetId;
    if (forward(oldest, firstId) >= forward(oldest, m_nextPacketId))
        return again;
    for (Pending &pending : m_unacknowledged) {
        if (forward(oldest, pending.packetId) < forward(oldest, firstId))
            continue;
        pending.datagram[0] = char(pending.datagram[0] | (SwitcherProtocol::FlagResend << 3));
        pending.resendAt = now + m_resendInterval;
        again.append(pending.datagram);
    }
    return again;
}

std::optional<SwitcherReliableChannel::TimePoint> SwitcherReliableChannel::oldestSentAt() const
{
    if (m_unacknowledged.isEmpty())
        return std::nullopt;
    return m_unacknowledged.first().sentAt;
}

std::optional<SwitcherReliableChannel::TimePoint> SwitcherReliableChannel::nextResend() const
{
    // The whole list is searched because resends restart single timers, so list order is not
    // deadline order.
    std::optional<TimePoint> next;
    for (const Pending &pending : m_unacknowledged) {
        if (!next || pending.resendAt < *next)
            next = pending.resendAt;
    }
    return next;
}

SwitcherReliableChannel::Arrival SwitcherReliableChannel::received(quint16 packetId)
{
    const quint16 ahead = forward(m_expected, packetId);
    if (ahead == 0) {
        m_expected = quint16((m_expected + 1) & SwitcherProtocol::kPacketIdMask);
        return Arrival::Next;
    }
    // Half the ID range counts as ahead: expecting 10, 12 is TooEarly and 9, at distance 0x7fff,
    // is AlreadyUsed.
    return ahead < 0x4000 ? Arrival::TooEarly : Arrival::AlreadyUsed;
}
