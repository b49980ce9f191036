/*
 * Passes reads, changes and pulses of an output pin on to the box; nothing is cached here.
 */
#include "app/GPIControllerOutput.h"

#include "app/GPIDeviceController.h"

bool GPIControllerOutput::state() const
{
    return m_controller->getOutputStateAtIndex(m_index);
}

void GPIControllerOutput::setState(bool state)
{
    m_controller->setOutputState(state, m_index);
}

void GPIControllerOutput::handlePulseCommand(const void *)
{
    m_controller->pulseOutputAtIndex(m_index);
}
