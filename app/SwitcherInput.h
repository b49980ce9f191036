#pragma once

#include "app/SwitcherEventCallback.h"

#include <QString>

#include <memory>
#include <optional>

class SwitcherInputAux;

// Events of an input: SwitcherCode::LongName when its name changes.
class SwitcherInputCallback : public SwitcherEventCallback
{
};

// One input (source) of a switcher. Aux outputs are listed as inputs of port
// type SwitcherCode::PortTypeAuxOutput, and only they have an aux interface.
// Threads, failures and lifetime: see Switcher.
class SwitcherInput
{
public:
    virtual ~SwitcherInput() = default;

    // The switcher's ID of the input.
    virtual qint64 inputId() const = 0;

    // SwitcherCode::LongName; any other code answers nothing.
    virtual std::optional<QString> stringProperty(platform::FourCC property) const = 0;
    // SwitcherCode::PortType (the code as an integer); any other code answers nothing.
    virtual std::optional<qint64> integerProperty(platform::FourCC property) const = 0;

    // Null unless the input is an aux output.
    virtual std::shared_ptr<SwitcherInputAux> auxInterface() const = 0;

    virtual bool addCallback(std::shared_ptr<SwitcherInputCallback> callback) = 0;
    virtual bool removeCallback(const std::shared_ptr<SwitcherInputCallback> &callback) = 0;
};

