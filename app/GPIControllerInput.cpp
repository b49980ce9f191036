/*
 * Passes the pin's state query on to the box.
 */
#include "app/GPIControllerInput.h"

#include "app/GPIDeviceController.h"

bool GPIControllerInput::state() const
{
    return m_controller->getInputStateAtIndex(m_index);
}
