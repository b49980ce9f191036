#pragma once

#include "app/SwitcherEventCallback.h"

#include <memory>
#include <optional>

// Events of a downstream key: SwitcherCode::OnAirChanged.
class SwitcherDownstreamKeyCallback : public SwitcherEventCallback
{
};

// One downstream key of the switcher.
// Threads, failures and lifetime: see Switcher.
class SwitcherDownstreamKey
{
public:
    virtual ~SwitcherDownstreamKey() = default;

    virtual std::optional<bool> onAir() const = 0;
    // True once the request is on its way; the state is read back, with its
    // event, when the switcher has taken it.
    virtual bool setOnAir(bool onAir) = 0;

    virtual bool addCallback(std::shared_ptr<SwitcherDownstreamKeyCallback> callback) = 0;
    virtual bool removeCallback(const std::shared_ptr<SwitcherDownstreamKeyCallback> &callback) = 0;
};

