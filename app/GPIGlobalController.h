#pragma once

#include "app/GPIDeviceController.h"
#include "app/GPIDeviceController_Delegate.h"
#include "app/IOWarriorKit.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class GPICommanderApplicationDelegate;

// The GPI boxes of the application: the list of boxes the kit finds (keyed by
// serial number, in the order found) and the selected box, whose input
// changes go to the application delegate.
//
// One per application, made by the application delegate at start-up and kept
// for the run. Owns the kit. A dropped box keeps the selected serial number,
// so the box is selected again when it comes back.
//
// Threads: main thread only; the kit's callbacks arrive there and are
// deferred to the main queue.
class GPIGlobalController : public QObject, public GPIDeviceController_Delegate
{
    Q_OBJECT

public:
    // Starts the kit (initializeIOWarrior). The application delegate must
    // outlive this object; it may be null.
    GPIGlobalController(std::unique_ptr<IOWarriorKit> kit, GPICommanderApplicationDelegate *applicationDelegate,
                        QObject *parent = nullptr);
    ~GPIGlobalController() override;

    // The kit's result when it failed (logged, shown), -1 when no box is
    // present, 0 after a first list update.
    int initializeIOWarrior();
    // Rebuilds the list from the kit's entries of interface 0.
    void updateInterfaceList();

    const QList<std::shared_ptr<GPIDeviceController>> &devices() const { return m_gpiDeviceControllers; }
    int findInterfaceIndexWithSerialNumber(const QString &serialNumber) const;
    bool isInterfaceStillThere(const QString &serialNumber);
    GPIDeviceController *gpiCommanderDeviceWithSerialNumber(const QString &serialNumber) const;

    QString selectedGPICommanderSerialNumber() const { return m_selectedGPICommanderSerialNumber; }
    void setSelectedGPICommanderSerialNumber(const QString &serialNumber)
    {
        m_selectedGPICommanderSerialNumber = serialNumber;
    }
    GPIDeviceController *selectedGPICommander() const;
    // Empty: the first box (nothing when the list is empty); otherwise only a
    // serial number of a listed box is taken.
    void selectGPICommanderWithSerialNumber(const QString &serialNumber);

    int interfaceCount() const { return m_interfaceCount; }
    IOWarriorKit &kit() { return *m_kit; }

    // GPIDeviceController_Delegate
    void deviceWithSerialNumberInputAtIndexChangedStateTo(const QString &serialNumber, int index,
                                                          bool state) override;
    void deviceWithSerialNumberOutputAtIndexChangedStateTo(const QString &serialNumber, int index,
                                                           bool state) override;

private:
    // Declared first: the boxes go before the kit they call.
    std::unique_ptr<IOWarriorKit> m_kit;
    GPICommanderApplicationDelegate *m_applicationDelegate; // not owned
    QList<std::shared_ptr<GPIDeviceController>> m_gpiDeviceControllers;
    int m_interfaceCount = 0;
    QString m_selectedGPICommanderSerialNumber;
};
