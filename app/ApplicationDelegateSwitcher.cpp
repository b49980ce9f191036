// The video switcher of ApplicationDelegate (see ApplicationDelegate.h): the
// controller made at start-up and the answers to its callbacks.
#include "app/ApplicationDelegate.h"

#include "app/ATEMDeviceController.h"
#include "app/SwitcherDiscovery.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistWindowControllerInterface.h"

namespace {

// createMIDIAndSwitcherControllers reads the same key at start-up to decide whether to connect, so
// both definitions must keep the same string.
const QString kUseSwitcherKey = QStringLiteral("ATEMSwitcherUseSwitcher");

} // namespace

void ApplicationDelegate::createATEMDeviceController()
{
    if (m_configuration.makeSwitcherController)
        m_atemDeviceController = m_configuration.makeSwitcherController();
    else
        m_atemDeviceController = std::make_unique<ATEMDeviceController>(SwitcherDiscovery::create());
    // Only an ATEMDeviceController reports back to this object. A configured factory may return
    // another type or null; the cast then gives null and no delegate is set.
    if (auto *controller = dynamic_cast<ATEMDeviceController *>(m_atemDeviceController.get()))
        controller->setDelegate(this);
}

void ApplicationDelegate::ATEMDeviceDidConnect(ATEMDeviceController *device)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The front window is looked up at each callback. With none in front, or one that is not a
    // playlist window, the cast gives null and the event is dropped.
    if (const auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController()))
        front->ATEMDeviceDidConnect(device);
}

void ApplicationDelegate::ATEMDeviceDidDisconnect(ATEMDeviceController *device)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (const auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController()))
        front->ATEMDeviceDidDisconnect(device);
}

// From here to ATEMDownstreamKeyerAtIndex the callbacks do nothing: what the device reports
// through them does not reach the front window.
void ApplicationDelegate::ATEMLabelOfDownstreamKeyerAtIndex(int64_t, const QString &, ATEMDeviceController *) {}
void ApplicationDelegate::ATEMLabelOfInputAtIndex(int64_t, const QString &, ATEMDeviceController *) {}
void ApplicationDelegate::ATEMConfigurationDidChangeForDevice(ATEMDeviceController *) {}
void ApplicationDelegate::ATEMSelectedInput(int64_t, int64_t, ATEMDeviceController *) {}
void ApplicationDelegate::ATEMExternalAudioInputDidChangeState(bool, ATEMDeviceController *) {}
void ApplicationDelegate::ATEMDownstreamKeyerAtIndex(int64_t, bool, ATEMDeviceController *) {}

void ApplicationDelegate::ATEMTriggeredPlaybackStartForDevice(ATEMDeviceController *device)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Read at each trigger, so switching the setting off holds back the next one even if the
    // device is still connected. Connect and disconnect are passed on without this check.
    if (!platform::Defaults::standard().boolForKey(kUseSwitcherKey))
        return;
    if (const auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController()))
        front->ATEMTriggeredPlaybackStartForDevice(device);
}

void ApplicationDelegate::ATEMTriggeredPlaybackStopForDevice(ATEMDeviceController *device)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The stop obeys the same setting as the start.
    if (!platform::Defaults::standard().boolForKey(kUseSwitcherKey))
        return;
    if (const auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController()))
        front->ATEMTriggeredPlaybackStopForDevice(device);
}
