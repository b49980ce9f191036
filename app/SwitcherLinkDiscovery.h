#pragma once

#include "app/SwitcherDiscovery.h"
#include "app/SwitcherLinkSession.h"
#include "app/SwitcherProtocol.h"
#include "platform/MonotonicClock.h"

// The program's discovery: connects to a switcher over the network, one
// SwitcherLinkSession per connection, on the switcher's control port.
// Tests give it their own clock, timings and a simulator's port.
//
// Threads: any thread; see SwitcherDiscovery.
class SwitcherLinkDiscovery final : public SwitcherDiscovery
{
public:
    explicit SwitcherLinkDiscovery(platform::MonotonicClockPtr clock = platform::MonotonicClock::system(),
                                   quint16 port = SwitcherProtocol::kControlPort,
                                   SwitcherLinkSession::Timings timings = {});

    Connection connectTo(const QString &address) override;

private:
    const platform::MonotonicClockPtr m_clock;
    const quint16 m_port;
    const SwitcherLinkSession::Timings m_timings;
};
