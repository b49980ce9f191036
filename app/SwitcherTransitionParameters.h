#pragma once

#include <QtGlobal>

#include <optional>

// The transition settings of a mix-effect block.
// Threads, failures and lifetime: see Switcher.
class SwitcherTransitionParameters
{
public:
    // Bit of the next-transition selection: the transition takes the background.
    static constexpr quint32 SelectionBackground = 1u << 0;

    virtual ~SwitcherTransitionParameters() = default;

    // What the next transition takes along (SelectionBackground and the keys).
    virtual std::optional<quint32> nextTransitionSelection() const = 0;
};

