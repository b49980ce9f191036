#pragma once

#include "app/PlayerFactory.h"

// The program's players: DevicePlaybackController, on the outputs of the
// device registry (whose first use loads the device plug-ins).
//
// Threads: main thread.
class DevicePlayerFactory : public PlayerFactory
{
public:
    std::shared_ptr<PlaybackController> makePlayer(const QVariantMap &settings, bool enableTORVEXAPlayout) override;
    KVRDeviceOutputList availableDeviceOutputs() override;
    bool isHardwareConfigurationCompatibleWithTORVEXAEngine(QString *reason) override;
};
