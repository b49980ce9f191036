// A streaming-server plug-in for the registry's tests: it finds no devices
// and makes virtual outputs on request.

#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"
#include "KVRIOLib/devices/KVRStreamingServerProtocol.h"
#include "TestDevices.h"

#include <QObject>
#include <QtPlugin>

// One root object offers both interfaces: the plug-in is found under the device controller's IID,
// and naming both in Q_INTERFACES lets qobject_cast reach the streaming-server side from the same
// instance.
class KVRAppStreamingServerController : public QObject,
                                        public KVRDeviceControllerProtocol,
                                        public KVRStreamingServerProtocol
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KVRDeviceControllerProtocol_iid)
    Q_INTERFACES(KVRDeviceControllerProtocol KVRStreamingServerProtocol)

public:
    QString pluginName() const override { return QStringLiteral("Streaming Server"); }
    QString pluginVersionString() const override { return QStringLiteral("2.0"); }
    QString apiVersionString() const override { return QStringLiteral("1.0"); }
    bool driverIsUpToDate() const override { return true; }
    QList<std::shared_ptr<KVRDevice>> devices() const override { return {}; }
    void searchCards() override {}
    void setDelegate(KVRDeviceControllerDelegate *) override {}

    // Each call makes a new output that this object doesn't keep, so devices() stays empty. The
    // hidden flag shows only in the name: "Studio" becomes "Studio (hidden)". The unique ID is the
    // same for all of them, so two outputs can't be told apart by it.
    std::shared_ptr<KVRDeviceOutput> createVirtualOutputWithName(const QString &name, bool hidden) override
    {
        return std::make_shared<TestDeviceOutput>(hidden ? name + QStringLiteral(" (hidden)") : name,
                                                  QStringLiteral("Virtual Output"));
    }
};

#include "TestStreamingServerPlugin.moc"
