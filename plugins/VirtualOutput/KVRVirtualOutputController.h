#pragma once

#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>

class KVRVirtualOutput;

// The main class of the virtual-output plug-in: one device with two outputs,
// "Virtual Output 1" and "Virtual Output 2" (device type 3), which need no
// hardware and no driver.
//
// Besides the plug-in interface it answers two calls by name (Qt meta-object
// calls, for tests and diagnostics): outputStatistics and stepOutput.
//
// Threads: as KVRDeviceControllerProtocol says; the two calls from any
// thread but an output's own.
class KVRVirtualOutputController : public QObject, public KVRDeviceControllerProtocol
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KVRDeviceControllerProtocol_iid)
    Q_INTERFACES(KVRDeviceControllerProtocol)

public:
    KVRVirtualOutputController();
    ~KVRVirtualOutputController() override;

    QString pluginName() const override { return QStringLiteral("Virtual Output"); }
    QString pluginVersionString() const override { return QStringLiteral("1.0"); }
    QString apiVersionString() const override { return QStringLiteral("1.0"); }
    bool driverIsUpToDate() const override { return true; }
    QList<std::shared_ptr<KVRDevice>> devices() const override;
    void searchCards() override;
    // The outputs are fixed: nothing is ever reported to the delegate.
    void setDelegate(KVRDeviceControllerDelegate *) override {}

    // KVRVirtualOutput::statistics of the output with that unique ID; empty
    // for an unknown one.
    Q_INVOKABLE QVariantMap outputStatistics(const QString &uniqueID) const;
    // KVRVirtualOutput::stepFrames: {"frames": the frames handed back,
    // "error": the reason when fewer came}.
    Q_INVOKABLE QVariantMap stepOutput(const QString &uniqueID, int frameCount);

private:
    std::shared_ptr<KVRVirtualOutput> output(const QString &uniqueID) const;

    mutable std::mutex m_mutex;
    QList<std::shared_ptr<KVRDevice>> m_devices;
    QList<std::shared_ptr<KVRVirtualOutput>> m_outputs;
};
