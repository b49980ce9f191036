#pragma once

#include <cstdint>

class GPIDeviceController;

// One output pin of a GPI box. Made and owned by its box; main thread.
class GPIControllerOutput
{
public:
    GPIControllerOutput(GPIDeviceController *controller, int32_t index) : m_controller(controller), m_index(index) {}
    // A fresh read of the pin.
    bool state() const;
    // Queues the change (see GPIDeviceController::setOutputState).
    void setState(bool state);
    // Inverts the output for 0.2 s; the argument is ignored.
    void handlePulseCommand(const void *ignored = nullptr);
    int32_t index() const { return m_index; }

private:
    GPIDeviceController *m_controller; // not owned: the box owns this pin
    int32_t m_index;
};
