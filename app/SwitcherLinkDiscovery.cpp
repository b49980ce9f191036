/*
 * Makes a fresh session for each connection attempt, waits for its handshake, and wraps it in a
 * SwitcherLink only on success.
 */
#include "app/SwitcherLinkDiscovery.h"

#include "app/SwitcherLink.h"

std::shared_ptr<SwitcherDiscovery> SwitcherDiscovery::create()
{
    return std::make_shared<SwitcherLinkDiscovery>();
}

SwitcherLinkDiscovery::SwitcherLinkDiscovery(platform::MonotonicClockPtr clock, quint16 port,
                                             SwitcherLinkSession::Timings timings)
    : m_clock(std::move(clock))
    , m_port(port)
    , m_timings(timings)
{
}

SwitcherDiscovery::Connection SwitcherLinkDiscovery::connectTo(const QString &address)
{
    const std::shared_ptr<SwitcherLinkSession> session = SwitcherLinkSession::create(m_clock, m_timings);
    const platform::FourCC failure = session->connect(address, m_port);
    // A zero code means success. On failure the local session is released on return, which also
    // joins its thread if one was started.
    if (failure.value() != 0)
        return {nullptr, failure};
    return {std::make_shared<SwitcherLink>(session), 0};
}
