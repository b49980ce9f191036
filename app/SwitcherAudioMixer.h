#pragma once

#include <QList>

#include <memory>
#include <optional>

class SwitcherAudioInput;

// The audio mixer of a switcher.
// Threads, failures and lifetime: see Switcher.
class SwitcherAudioMixer
{
public:
    virtual ~SwitcherAudioMixer() = default;

    // In the switcher's own order.
    virtual std::optional<QList<std::shared_ptr<SwitcherAudioInput>>> audioInputs() const = 0;
};

