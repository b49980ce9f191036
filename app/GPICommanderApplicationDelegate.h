#pragma once

class GPIDeviceController;

// What the GPI box list expects of the application. Main thread.
class GPICommanderApplicationDelegate
{
public:
    virtual ~GPICommanderApplicationDelegate() = default;
    // After every update of the box list.
    virtual void gpiCommanderDevicesListChanged() = 0;
    // An input of the selected box changed; input 0 to 23.
    virtual void gpiCommanderInputDidChangeTo(GPIDeviceController *device, int input, bool state) = 0;
};
