#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class KVRDevice;
class KVRDeviceControllerDelegate;

// The interface identifier of device plug-ins, with the version of this
// interface after the slash. A plug-in declares it in its metadata
// (Q_PLUGIN_METADATA(IID KVRDeviceControllerProtocol_iid ...)); the registry
// loads only plug-ins whose identifier is exactly this one, and reads it
// before any code of the plug-in runs. Change the version whenever a change
// of KVRDeviceControllerProtocol, KVRDevice, KVRDeviceOutput, KVRDeviceInput,
// their delegates or the types they pass breaks plug-ins built before it.
#define KVRDeviceControllerProtocol_iid "com.kelvramedia.KVRDeviceController/1.0"

// What the main class of every device plug-in implements (a QObject, the
// plug-in's root object). The plug-in finds its hardware in searchCards and
// reports devices that come and go later to its delegate.
//
// A plug-in links nothing of the application: it is built against these
// headers and the value types they pass, and keeps its own copies of their
// code. Pictures it hands over are ordinary (not shared between processes).
//
// Threads: the registry calls every operation on the thread that loads the
// plug-ins (the main thread), except devices, which may be read from any.
class KVRDeviceControllerProtocol
{
public:
    virtual ~KVRDeviceControllerProtocol() = default;

    // Shown in the load messages of the technical log.
    virtual QString pluginName() const = 0;
    virtual QString pluginVersionString() const = 0;
    // The interface version the plug-in was built for (as in the identifier).
    virtual QString apiVersionString() const = 0;
    // False when the plug-in needs a newer driver than the machine has: the
    // registry then tries the plug-in's "Legacy" sibling instead.
    virtual bool driverIsUpToDate() const = 0;

    // The devices found by the last searchCards and reported since.
    virtual QList<std::shared_ptr<KVRDevice>> devices() const = 0;
    // Asked once, after loading: find the hardware present now. Devices
    // found here are not reported to the delegate: the registry reads
    // devices right after.
    virtual void searchCards() = 0;
    // The registry, not owned; none when the registry goes. Once it returns,
    // the previous delegate is not being called and will not be called again.
    virtual void setDelegate(KVRDeviceControllerDelegate *delegate) = 0;
};

Q_DECLARE_INTERFACE(KVRDeviceControllerProtocol, KVRDeviceControllerProtocol_iid)
