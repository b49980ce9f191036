// A device plug-in for the registry's tests, built several times with other
// names, versions, driver states and interface identifiers:
//   TEST_PLUGIN_IID, TEST_PLUGIN_NAME, TEST_PLUGIN_VERSION,
//   TEST_PLUGIN_DRIVER_UP_TO_DATE (0 or 1),
//   TEST_PLUGIN_DEVICES: devices found by searchCards, "|" between devices,
//   each as makeTestDevice describes ("out:B|out:A").
// Tests reach its extra operations through Qt's meta-object calls.

#include "KVRIOLib/devices/KVRDeviceControllerDelegate.h"
#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"
#include "TestDevices.h"

#include <QObject>
#include <QtPlugin>

#include <pthread.h>

#include <mutex>
#include <thread>

namespace {

// Marks that code of this plug-in ran (its static initialisation): the
// names of such plug-ins gather in an environment variable.
const bool s_codeRan = [] {
    QByteArray ran = qgetenv("VANTELO_TEST_PLUGINS_RAN");
    ran += QByteArray(TEST_PLUGIN_NAME) + ';';
    qputenv("VANTELO_TEST_PLUGINS_RAN", ran);
    return true;
}();

} // namespace

class KVRTestDeviceController : public QObject, public KVRDeviceControllerProtocol
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TEST_PLUGIN_IID)
    Q_INTERFACES(KVRDeviceControllerProtocol)

public:
    QString pluginName() const override { return QStringLiteral(TEST_PLUGIN_NAME); }
    QString pluginVersionString() const override { return QStringLiteral(TEST_PLUGIN_VERSION); }
    QString apiVersionString() const override { return QStringLiteral("1.0"); }
    bool driverIsUpToDate() const override { return TEST_PLUGIN_DRIVER_UP_TO_DATE != 0; }

    QList<std::shared_ptr<KVRDevice>> devices() const override
    {
        std::lock_guard lock(m_devicesMutex);
        return m_devices;
    }

    void searchCards() override
    {
        ++m_searchCount;
        std::lock_guard lock(m_devicesMutex);
        m_devices.clear();
        for (const QString &description : QStringLiteral(TEST_PLUGIN_DEVICES).split(QLatin1Char('|'), Qt::SkipEmptyParts))
            m_devices.append(makeTestDevice(description, pluginName()));
    }

    void setDelegate(KVRDeviceControllerDelegate *delegate) override
    {
        std::lock_guard lock(m_delegateMutex);
        m_delegate = delegate;
    }

    // How often searchCards ran.
    Q_INVOKABLE int searchCount() const { return m_searchCount; }

    // Reports a new device from a thread of the plug-in and returns when the
    // report has returned; answers that thread's pthread id.
    Q_INVOKABLE quint64 reportDeviceAppeared(const QString &description)
    {
        const std::shared_ptr<KVRDevice> device = makeTestDevice(description, pluginName());
        {
            std::lock_guard lock(m_devicesMutex);
            m_devices.append(device);
        }
        return onPluginThread([device](KVRDeviceControllerDelegate *delegate) { delegate->deviceAppeared(device); });
    }

    // Reports that the device at that index of devices() went, the same way.
    Q_INVOKABLE quint64 reportDeviceDisappeared(int index)
    {
        std::shared_ptr<KVRDevice> device;
        {
            std::lock_guard lock(m_devicesMutex);
            if (index < 0 || index >= m_devices.size())
                return 0;
            device = m_devices.takeAt(index);
        }
        return onPluginThread([device](KVRDeviceControllerDelegate *delegate) { delegate->deviceDisappeared(device); });
    }

private:
    template <typename Report>
    quint64 onPluginThread(Report report)
    {
        quint64 threadID = 0;
        std::thread thread([&] {
            threadID = quint64(pthread_self());
            std::lock_guard lock(m_delegateMutex);
            if (m_delegate)
                report(m_delegate);
        });
        thread.join();
        return threadID;
    }

    mutable std::mutex m_devicesMutex;
    QList<std::shared_ptr<KVRDevice>> m_devices;
    // Held around every report, so that setDelegate waits for one under way.
    std::mutex m_delegateMutex;
    KVRDeviceControllerDelegate *m_delegate = nullptr;
    int m_searchCount = 0;
};

#include "TestDevicePlugin.moc"
