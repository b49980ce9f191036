#pragma once

#include <QList>

#include <cstdint>
#include <memory>

class KVRDeviceInput;
class KVRDeviceOutput;

// The kinds of device, as inputs and outputs report them in `deviceType`.
// The registry picks the device's logo by it (deviceLogoImageForDeviceType).
enum KVRDeviceType : int32_t {
    KVRDeviceTypeAJA = 0,
    KVRDeviceTypeDeckLink = 1,
    KVRDeviceTypeDeltacast = 2,
    KVRDeviceTypeVNTV = 3,       // the application's own devices (virtual outputs)
    KVRDeviceTypeVNTVOther = 4,  // the application's own devices (test inputs)
    KVRDeviceTypeVNTN = 5,       // devices of the family's other applications
    KVRDeviceTypeVNTCGS = 6,
    KVRDeviceTypeVNTCG = 7,
};

// One device of a plug-in: a card, an interface, or a set of virtual
// outputs. Made by its plug-in and shared with the registry.
//
// Threads: both lists may be read from any thread; a device's inputs and
// outputs do not change while the registry lists it.
class KVRDevice
{
public:
    virtual ~KVRDevice() = default;

    virtual QList<std::shared_ptr<KVRDeviceInput>> inputs() const = 0;
    virtual QList<std::shared_ptr<KVRDeviceOutput>> outputs() const = 0;
};
