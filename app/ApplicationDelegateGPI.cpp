// The GPI boxes of ApplicationDelegate (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "app/GPIGlobalController.h"
#include "app/HIDAPIIOWarriorKit.h"

void ApplicationDelegate::createGPIGlobalController()
{
    std::unique_ptr<IOWarriorKit> kit = m_configuration.makeIOWarriorKit ? m_configuration.makeIOWarriorKit()
                                                                         : std::make_unique<HIDAPIIOWarriorKit>();
    m_gpiGlobalController = std::make_unique<GPIGlobalController>(std::move(kit), this);
}

void ApplicationDelegate::gpiCommanderDevicesListChanged() {}

void ApplicationDelegate::gpiCommanderInputDidChangeTo(GPIDeviceController *, int, bool) {}
