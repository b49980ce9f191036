#pragma once

#include "app/SwitcherEventCallback.h"

#include <memory>
#include <optional>

// Events of an audio input: SwitcherCode::MixOptionChanged.
class SwitcherAudioInputCallback : public SwitcherEventCallback
{
};

// One input of the switcher's audio mixer.
// Threads, failures and lifetime: see Switcher.
class SwitcherAudioInput
{
public:
    virtual ~SwitcherAudioInput() = default;

    // The kind of input (SwitcherCode::AudioInputTypeExternal for the
    // external audio inputs).
    virtual std::optional<platform::FourCC> type() const = 0;
    // SwitcherCode::MixOptionOn or SwitcherCode::MixOptionOff (any other
    // option is refused); true once the request is on its way. The state is
    // read back, with its event, when the switcher has taken it.
    virtual bool setMixOption(platform::FourCC mixOption) = 0;
    // True while the input is mixed in (its mix option is SwitcherCode::MixOptionOn).
    virtual std::optional<bool> state() const = 0;

    virtual bool addCallback(std::shared_ptr<SwitcherAudioInputCallback> callback) = 0;
    virtual bool removeCallback(const std::shared_ptr<SwitcherAudioInputCallback> &callback) = 0;
};

