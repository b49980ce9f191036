#pragma once

#include "app/SwitcherEventCallback.h"

#include <memory>
#include <optional>

// Events of an aux output: SwitcherCode::InputSourceChanged when its source changes.
class SwitcherInputAuxCallback : public SwitcherEventCallback
{
};

// The routing of one aux output: which input it shows.
// Threads, failures and lifetime: see Switcher.
class SwitcherInputAux
{
public:
    virtual ~SwitcherInputAux() = default;

    // The input ID routed to the aux output.
    virtual std::optional<qint64> inputSource() const = 0;
    // Asks the switcher to route the input there; true once the request is
    // on its way (false for an input the switcher does not list). The new
    // source is read back, with its event, when the switcher has taken it.
    virtual bool setInputSource(qint64 inputId) = 0;

    virtual bool addCallback(std::shared_ptr<SwitcherInputAuxCallback> callback) = 0;
    virtual bool removeCallback(const std::shared_ptr<SwitcherInputAuxCallback> &callback) = 0;
};

