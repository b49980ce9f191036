#pragma once

#include <QString>

// Hears of the pin changes a GPI box reports. Main thread.
class GPIDeviceController_Delegate
{
public:
    virtual ~GPIDeviceController_Delegate() = default;
    // index: 0 to 23.
    virtual void deviceWithSerialNumberInputAtIndexChangedStateTo(const QString &serialNumber, int index,
                                                                  bool state) = 0;
    // index: 0 to 7.
    virtual void deviceWithSerialNumberOutputAtIndexChangedStateTo(const QString &serialNumber, int index,
                                                                   bool state) = 0;
};
