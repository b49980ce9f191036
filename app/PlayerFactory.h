#pragma once

#include "KVRIOLib/devices/KVRDeviceOutput.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class PlaybackController;

// Where the application delegate gets its players from, and the two class
// questions it asks of the player type before building them: the outputs of
// the device registry and whether this machine runs the GPU engine. The
// program gives a DevicePlayerFactory (real players on the registry's
// outputs); tests give a factory of doubles.
//
// Threads: main thread.
class PlayerFactory
{
public:
    virtual ~PlayerFactory() = default;

    // A player with the settings dictionary ("name", "resizeMode",
    // "selectedOutputUniqueID", "outputSettings"; empty for a new player)
    // on the GPU engine when enableTORVEXAPlayout is set, else on the
    // direct engine. Never null.
    virtual std::shared_ptr<PlaybackController> makePlayer(const QVariantMap &settings,
                                                           bool enableTORVEXAPlayout) = 0;
    // The outputs of the device registry, in its order.
    virtual KVRDeviceOutputList availableDeviceOutputs() = 0;
    // Whether the GPU engine can run here; false with the reason in *reason
    // (left empty when there is none to give).
    virtual bool isHardwareConfigurationCompatibleWithTORVEXAEngine(QString *reason) = 0;
};
