#pragma once

#include "app/SwitcherEventCallback.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class SwitcherAudioMixer;
class SwitcherDownstreamKey;
class SwitcherInput;
class SwitcherMixEffectBlock;

// Events of the switcher itself: SwitcherCode::Disconnected, once, when the
// connection is lost.
class SwitcherCallback : public SwitcherEventCallback
{
};

// One connected video switcher, as SwitcherDiscovery answers it. The objects
// it lists are made once per connection and stay the same objects.
//
// Failures are answers (no value, false, null), never exceptions: once the
// connection is lost every read and setting fails.
// Threads: every member may be called from any thread. Callbacks run on the
// connection's thread (see SwitcherEventCallback).
// Lifetime: the connection ends when the switcher and every object it listed
// are released; a registered callback holds what it refers to until removed.
class Switcher
{
public:
    virtual ~Switcher() = default;

    virtual std::optional<QString> productName() const = 0;

    // False when the callback is null or already registered (add), or not
    // registered (remove). Called off the connection's thread, remove waits
    // for an event being delivered to end, so that once it returns the
    // callback is never called again: a callback must therefore not wait for
    // a thread that may be removing a callback. The same holds for the
    // callbacks of every object below.
    virtual bool addCallback(std::shared_ptr<SwitcherCallback> callback) = 0;
    virtual bool removeCallback(const std::shared_ptr<SwitcherCallback> &callback) = 0;

    // In the switcher's own order.
    virtual std::optional<QList<std::shared_ptr<SwitcherInput>>> inputs() const = 0;
    virtual std::optional<QList<std::shared_ptr<SwitcherMixEffectBlock>>> mixEffectBlocks() const = 0;
    virtual std::optional<QList<std::shared_ptr<SwitcherDownstreamKey>>> downstreamKeys() const = 0;
    virtual std::shared_ptr<SwitcherAudioMixer> audioMixer() const = 0;
};

