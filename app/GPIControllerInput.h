#pragma once

#include <cstdint>

class GPIDeviceController;

// One input pin of a GPI box. Made and owned by its box; main thread.
class GPIControllerInput
{
public:
    GPIControllerInput(GPIDeviceController *controller, int32_t index) : m_controller(controller), m_index(index) {}
    // A fresh read of the pin.
    bool state() const;
    int32_t index() const { return m_index; }

private:
    GPIDeviceController *m_controller; // not owned: the box owns this pin
    int32_t m_index;
};
