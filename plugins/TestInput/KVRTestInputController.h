#pragma once

#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"

#include <QObject>
#include <QVariantMap>

#include <memory>
#include <mutex>

class KVRTestInput;

// The main class of the test-input plug-in: one device with two inputs,
// "Test Input 1" and "Test Input 2" (device type 4), which capture a test
// pattern or a media file without hardware.
//
// Besides the plug-in interface it answers inputStatistics by name (a Qt
// meta-object call, for tests and diagnostics).
//
// Threads: as KVRDeviceControllerProtocol says.
class KVRTestInputController : public QObject, public KVRDeviceControllerProtocol
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KVRDeviceControllerProtocol_iid)
    Q_INTERFACES(KVRDeviceControllerProtocol)

public:
    ~KVRTestInputController() override;

    QString pluginName() const override { return QStringLiteral("Test Input"); }
    QString pluginVersionString() const override { return QStringLiteral("1.0"); }
    QString apiVersionString() const override { return QStringLiteral("1.0"); }
    bool driverIsUpToDate() const override { return true; }
    QList<std::shared_ptr<KVRDevice>> devices() const override;
    void searchCards() override;
    // The inputs are fixed: nothing is ever reported to the delegate.
    void setDelegate(KVRDeviceControllerDelegate *) override {}

    // KVRTestInput::statistics of the input with that unique ID; empty for
    // an unknown one.
    Q_INVOKABLE QVariantMap inputStatistics(const QString &uniqueID) const;

private:
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<KVRDevice>> m_devices;
    QList<std::shared_ptr<KVRTestInput>> m_inputs;
};
