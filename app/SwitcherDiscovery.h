#pragma once

#include "platform/FourCC.h"

#include <QString>

#include <memory>

class Switcher;

// The entry to the video switcher interface: connects to a switcher by its
// address. The switcher and its objects (Switcher*.h) are an interface; the
// program's implementation is the network link of SwitcherLinkDiscovery.
//
// Threads: any thread; connect blocks its caller until the switcher has
// answered with its whole state, or the attempt has failed.
class SwitcherDiscovery
{
public:
    // The answer of connect: a switcher, or the code of the failure
    // (SwitcherCode::ConnectNoResponse, ConnectIncompatible or another).
    struct Connection {
        std::shared_ptr<Switcher> switcher;
        platform::FourCC failure;
    };

    virtual ~SwitcherDiscovery() = default;

    // Connects to the switcher at a numeric IPv4 or IPv6 address.
    virtual Connection connectTo(const QString &address) = 0;

    // The discovery of the program: the network link on the switcher's
    // control port, timed by the system clock.
    static std::shared_ptr<SwitcherDiscovery> create();
};

