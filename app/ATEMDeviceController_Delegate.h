#pragma once

#include <QString>

#include <cstdint>

class ATEMDeviceController;

// What the switcher controller tells its delegate. Positions are positions in
// the controller's lists (availableInputs, availableOutputs,
// availableDownstreamKeyers); -1 where an input is not listed.
//
// Threads: every call arrives on the main thread.
class ATEMDeviceController_Delegate
{
public:
    virtual ~ATEMDeviceController_Delegate() = default;

    // Once the monitoring is set up after a connection.
    virtual void ATEMDeviceDidConnect(ATEMDeviceController *device) = 0;
    // Not sent by the controller today; part of the protocol for its users.
    virtual void ATEMDeviceDidDisconnect(ATEMDeviceController *device) = 0;
    virtual void ATEMLabelOfDownstreamKeyerAtIndex(int64_t index, const QString &label,
                                                   ATEMDeviceController *device) = 0;
    virtual void ATEMLabelOfInputAtIndex(int64_t index, const QString &label, ATEMDeviceController *device) = 0;
    // The output list was rebuilt.
    virtual void ATEMConfigurationDidChangeForDevice(ATEMDeviceController *device) = 0;
    virtual void ATEMSelectedInput(int64_t inputIndex, int64_t outputIndex, ATEMDeviceController *device) = 0;
    virtual void ATEMExternalAudioInputDidChangeState(bool state, ATEMDeviceController *device) = 0;
    // Not sent by the controller today.
    virtual void ATEMDownstreamKeyerAtIndex(int64_t index, bool onAir, ATEMDeviceController *device) = 0;
    // The tally: the clip-player input went on air, or left it.
    virtual void ATEMTriggeredPlaybackStartForDevice(ATEMDeviceController *device) = 0;
    virtual void ATEMTriggeredPlaybackStopForDevice(ATEMDeviceController *device) = 0;
};
