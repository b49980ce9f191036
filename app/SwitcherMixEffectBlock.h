#pragma once

#include "app/SwitcherEventCallback.h"

#include <memory>
#include <optional>

class SwitcherTransitionParameters;

// Events of a mix-effect block: SwitcherCode::ProgramInput,
// SwitcherCode::PreviewInput and SwitcherCode::InTransition (a transition
// began, moved on or ended: read SwitcherCode::TransitionPosition).
class SwitcherMixEffectBlockCallback : public SwitcherEventCallback
{
};

// One mix-effect block: program and preview, and the transition between them.
// Threads, failures and lifetime: see Switcher.
class SwitcherMixEffectBlock
{
public:
    virtual ~SwitcherMixEffectBlock() = default;

    // SwitcherCode::ProgramInput and SwitcherCode::PreviewInput (input IDs);
    // any other code answers nothing.
    virtual std::optional<qint64> integerProperty(platform::FourCC property) const = 0;
    // Asks the switcher to put the input on program or preview; true once the
    // request is on its way (false for another code, or an input the switcher
    // does not list). The value is read back, with its event, when the
    // switcher has taken it.
    virtual bool setIntegerProperty(platform::FourCC property, qint64 value) = 0;
    // SwitcherCode::TransitionPosition: 0 when no transition runs, then up
    // towards 1; any other code answers nothing.
    virtual std::optional<double> floatProperty(platform::FourCC property) const = 0;

    virtual std::shared_ptr<SwitcherTransitionParameters> transitionParameters() const = 0;

    virtual bool addCallback(std::shared_ptr<SwitcherMixEffectBlockCallback> callback) = 0;
    virtual bool removeCallback(const std::shared_ptr<SwitcherMixEffectBlockCallback> &callback) = 0;
};

