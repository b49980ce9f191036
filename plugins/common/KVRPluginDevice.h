#pragma once

#include "KVRIOLib/devices/KVRDevice.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"

#include <utility>

// A device of one of our own plug-ins: a fixed set of inputs and outputs,
// made with the device. Immutable, so readable from any thread.
class KVRPluginDevice : public KVRDevice
{
public:
    KVRPluginDevice(KVRDeviceInputList inputs, KVRDeviceOutputList outputs)
        : m_inputs(std::move(inputs)), m_outputs(std::move(outputs))
    {
    }

    KVRDeviceInputList inputs() const override { return m_inputs; }
    KVRDeviceOutputList outputs() const override { return m_outputs; }

private:
    const KVRDeviceInputList m_inputs;
    const KVRDeviceOutputList m_outputs;
};
