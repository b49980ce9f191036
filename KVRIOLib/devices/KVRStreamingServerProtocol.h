#pragma once

#include <QObject>
#include <QString>

#include <memory>

class KVRDeviceOutput;

// The class name by which the registry recognises the main object of a
// streaming-server plug-in, the one plug-in that makes virtual outputs.
inline constexpr char kKVRStreamingServerControllerClassName[] = "KVRAppStreamingServerController";

// What a streaming-server plug-in's main class answers besides
// KVRDeviceControllerProtocol.
class KVRStreamingServerProtocol
{
public:
    virtual ~KVRStreamingServerProtocol() = default;

    // A new output of this name, listed among the plug-in's outputs unless
    // hidden. Its unique ID is "Virtual Output". Main thread.
    virtual std::shared_ptr<KVRDeviceOutput> createVirtualOutputWithName(const QString &name, bool hidden) = 0;
};

#define KVRStreamingServerProtocol_iid "com.kelvramedia.KVRStreamingServer/1.0"
Q_DECLARE_INTERFACE(KVRStreamingServerProtocol, KVRStreamingServerProtocol_iid)
