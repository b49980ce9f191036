#pragma once

#include <memory>

class KVRDevice;

// What a device plug-in tells the registry about its hardware after the
// first search: a device that comes (plugged in, powered, found again) or
// goes.
//
// Threads: a plug-in may call either operation from any thread of its own.
// It never calls them from inside `searchCards` for the devices that the
// registry reads from `devices` right after it.
class KVRDeviceControllerDelegate
{
public:
    virtual ~KVRDeviceControllerDelegate() = default;

    virtual void deviceAppeared(const std::shared_ptr<KVRDevice> &device) = 0;
    virtual void deviceDisappeared(const std::shared_ptr<KVRDevice> &device) = 0;
};
