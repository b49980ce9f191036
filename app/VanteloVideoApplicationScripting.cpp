/*
 * Exposes the output devices to scripts as wrapper objects built on demand from two callbacks, one
 * listing the device outputs and one finding the first player. The install step registers an
 * interface, two element providers and a command on the scripting application. The providers call
 * the static functions here, so each evaluation looks at the current outputs and player.
 */
#include "app/VanteloVideoApplication.h"

#include "playlist/PlaybackController.h"
#include "platform/ScriptingApplication.h"

#include <mutex>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initOutputDeviceScriptingResources()
{
    Q_INIT_RESOURCE(OutputDeviceScripting);
}

ASOutputDeviceList VanteloVideoApplication::ASOutputDevices(const ASOutputDeviceSources &sources)
{
    ASOutputDeviceList devices;
    // Calling an empty std::function throws, so a missing source gives an empty list instead.
    if (!sources.availableDeviceOutputs)
        return devices;
    for (const auto &output : sources.availableDeviceOutputs())
        if (output)
            devices.append(std::make_shared<ASOutputDevice>(*output, sources.firstPlayer));
    return devices;
}

std::shared_ptr<ASOutputDevice> VanteloVideoApplication::ASSelectedOutputDevice(const ASOutputDeviceSources &sources)
{
    // A missing callback, a missing player and a player without an output all end in a wrapper
    // made without an output, never in a null pointer.
    PlaybackController *player = sources.firstPlayer ? sources.firstPlayer() : nullptr;
    const auto output = player ? player->selectedOutputDevice() : nullptr;
    return output ? std::make_shared<ASOutputDevice>(*output, sources.firstPlayer)
                  : std::make_shared<ASOutputDevice>(sources.firstPlayer);
}

ASOutputDeviceDisplayModeList VanteloVideoApplication::displayModesForOutputWithName(const QString &)
{
    return {};
}

QStringList VanteloVideoApplication::outputDeviceScriptingFiles()
{
    // The resource has to be registered before the returned path can be read; call_once keeps
    // repeated calls from registering it again.
    static std::once_flag once;
    std::call_once(once, initOutputDeviceScriptingResources);
    return {QStringLiteral(":/scripting/com.kelvramedia.VanteloVideo.OutputDevices.xml")};
}

void VanteloVideoApplication::installOutputDeviceScripting(platform::ScriptingApplication &application,
                                                           ASOutputDeviceSources sources)
{
    application.addScriptingInterface(kOutputDevicesInterface);
    // The sources are captured by value because the parameter is gone once this function returns,
    // while the provider is kept for later.
    application.setElements(kOutputDevicesKey, [sources] {
        QList<std::shared_ptr<platform::ScriptingObject>> elements;
        for (const auto &device : ASOutputDevices(sources))
            elements.append(device);
        return elements;
    });
    application.setElements(kSelectedOutputDeviceKey, [sources] {
        return QList<std::shared_ptr<platform::ScriptingObject>>{ASSelectedOutputDevice(sources)};
    });
    // displayModesForOutputWithName gives no formats, whatever the name
    // (checked as a name by the definition): there are no paths to answer.
    application.setCommand(kDisplayModesForOutputWithNameKey, [](const QVariantList &) -> platform::Result<QVariant> {
        return QVariant(QStringList());
    });
}
