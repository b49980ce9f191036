/*
 * Forwards the PlayerFactory calls to DevicePlaybackController, so that callers holding the
 * interface need not name that class.
 */
#include "app/DevicePlayerFactory.h"

#include "KVRIOLib/playout/DevicePlaybackController.h"

std::shared_ptr<PlaybackController> DevicePlayerFactory::makePlayer(const QVariantMap &settings,
                                                                    bool enableTORVEXAPlayout)
{
    // Each call makes a new player, and the returned pointer shares its ownership with the caller.
    return std::make_shared<DevicePlaybackController>(settings, enableTORVEXAPlayout);
}

KVRDeviceOutputList DevicePlayerFactory::availableDeviceOutputs()
{
    return DevicePlaybackController::availableDeviceOutputs();
}

bool DevicePlayerFactory::isHardwareConfigurationCompatibleWithTORVEXAEngine(QString *reason)
{
    return DevicePlaybackController::isHardwareConfigurationCompatibleWithTORVEXAEngine(reason);
}
