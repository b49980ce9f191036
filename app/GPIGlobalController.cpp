/*
 * Keeps the list of boxes in step with the kit and passes the selected box's input changes to the
 * application. initializeIOWarrior starts the kit and hooks its change callback, which queues
 * updateInterfaceList; that drops boxes that left, adds or refreshes those present, renews their
 * callbacks and tells the application. The boxes report to this object as their delegate, and the
 * selection is held as a serial number, looked up in the list when needed.
 */
#include "app/GPIGlobalController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/GPICommanderApplicationDelegate.h"
#include "platform/Dispatch.h"

#include <QPointer>

GPIGlobalController::GPIGlobalController(std::unique_ptr<IOWarriorKit> kit,
                                         GPICommanderApplicationDelegate *applicationDelegate, QObject *parent)
    : QObject(parent), m_kit(std::move(kit)), m_applicationDelegate(applicationDelegate)
{
    initializeIOWarrior();
}

GPIGlobalController::~GPIGlobalController()
{
    // The boxes go while this object, their delegate, is still whole.
    m_gpiDeviceControllers.clear();
}

int GPIGlobalController::initializeIOWarrior()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const int result = m_kit->initialize();
    if (result != 0) {
        KVRLogController::logMessage(QString::asprintf("IOWarriorInit returned %d\n", result), 1, true);
        return result;
    }
    QPointer<GPIGlobalController> self(this);
    // Set before the presence check, so a box plugged in after a start without one still brings an
    // update.
    m_kit->setDeviceChangeCallback([self] {
        if (self)
            QMetaObject::invokeMethod(self.data(), &GPIGlobalController::updateInterfaceList, Qt::QueuedConnection);
    });
    if (!m_kit->isDevicePresent())
        return -1;
    updateInterfaceList();
    return 0;
}

void GPIGlobalController::updateInterfaceList()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Comes first: HIDAPIIOWarriorKit rebuilds its list in this call and drops the registrations
    // of boxes that left, so it no longer points into their buffers when they are destroyed below.
    m_interfaceCount = m_kit->interfaceCount();

    // Collected first, since removing from the list while looping over it would upset the
    // iteration.
    QList<std::shared_ptr<GPIDeviceController>> gone;
    for (const auto &device : std::as_const(m_gpiDeviceControllers)) {
        if (!isInterfaceStillThere(device->serialNumber()))
            gone.append(device);
    }
    for (const auto &device : std::as_const(gone))
        m_gpiDeviceControllers.removeAll(device);

    for (int i = 0; i < m_interfaceCount; ++i) {
        const IOWarriorListNode node = m_kit->interfaceAtIndex(i);
        if (node.interfaceNumber != 0)
            continue;
        // The serial number is the key: a second entry with the same one refreshes the same box
        // instead of adding another.
        const int known = findInterfaceIndexWithSerialNumber(node.serialNumber);
        if (known < 0) {
            auto device = std::make_shared<GPIDeviceController>(*m_kit, node);
            device->setDelegate(this);
            m_gpiDeviceControllers.append(device);
            if (m_selectedGPICommanderSerialNumber.isEmpty())
                setSelectedGPICommanderSerialNumber(device->serialNumber());
        } else {
            // A box that was replugged or opened late has a new interface; reads and writes need
            // it.
            m_gpiDeviceControllers.at(known)->setListNode(node);
        }
    }

    // Repeated for known boxes too, because a new interface has no callback registered yet.
    for (const auto &device : std::as_const(m_gpiDeviceControllers))
        device->enableCallbacks();

    if (m_applicationDelegate)
        m_applicationDelegate->gpiCommanderDevicesListChanged();
}

int GPIGlobalController::findInterfaceIndexWithSerialNumber(const QString &serialNumber) const
{
    for (int i = 0; i < m_gpiDeviceControllers.size(); ++i) {
        if (m_gpiDeviceControllers.at(i)->serialNumber() == serialNumber)
            return i;
    }
    return -1;
}

bool GPIGlobalController::isInterfaceStillThere(const QString &serialNumber)
{
    // Asks the kit, not m_gpiDeviceControllers, which may still hold boxes that left.
    const int count = m_kit->interfaceCount();
    for (int i = 0; i < count; ++i) {
        const IOWarriorListNode node = m_kit->interfaceAtIndex(i);
        if (node.interfaceNumber == 0 && node.serialNumber == serialNumber)
            return true;
    }
    return false;
}

GPIDeviceController *GPIGlobalController::gpiCommanderDeviceWithSerialNumber(const QString &serialNumber) const
{
    const int index = findInterfaceIndexWithSerialNumber(serialNumber);
    return index < 0 ? nullptr : m_gpiDeviceControllers.at(index).get();
}

GPIDeviceController *GPIGlobalController::selectedGPICommander() const
{
    return gpiCommanderDeviceWithSerialNumber(m_selectedGPICommanderSerialNumber);
}

void GPIGlobalController::selectGPICommanderWithSerialNumber(const QString &serialNumber)
{
    if (serialNumber.isEmpty()) {
        setSelectedGPICommanderSerialNumber(m_gpiDeviceControllers.isEmpty()
                                                ? QString()
                                                : m_gpiDeviceControllers.first()->serialNumber());
        return;
    }
    if (findInterfaceIndexWithSerialNumber(serialNumber) >= 0)
        setSelectedGPICommanderSerialNumber(serialNumber);
}

void GPIGlobalController::deviceWithSerialNumberInputAtIndexChangedStateTo(const QString &serialNumber, int index,
                                                                           bool state)
{
    // Reports from unselected boxes end here.
    if (serialNumber != m_selectedGPICommanderSerialNumber || !m_applicationDelegate)
        return;
    if (GPIDeviceController *device = selectedGPICommander())
        m_applicationDelegate->gpiCommanderInputDidChangeTo(device, index, state);
}

void GPIGlobalController::deviceWithSerialNumberOutputAtIndexChangedStateTo(const QString &, int, bool)
{
    // Outputs are set by this program; their echo in the box's reports means nothing here.
}
