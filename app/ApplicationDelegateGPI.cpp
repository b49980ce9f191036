// The GPI boxes of ApplicationDelegate (see ApplicationDelegate.h): the box in
// use, the command mapping, the tally and the choice of target windows.
#include "app/ApplicationDelegate.h"

#include "app/GPIDeviceController.h"
#include "app/GPIGlobalController.h"
#include "app/HIDAPIIOWarriorKit.h"
#include "app/PreferencesWindowController.h"
#include "app/VanteloDocumentController.h"
#include "platform/Defaults.h"
#include "platform/Document.h"
#include "playlist/PlaylistWindowControllerInterface.h"

#include <QApplication>

namespace {

const QString kSerialNumberKey = QStringLiteral("GPICommanderSerialNumber");
const QString kTriggerAllDocumentsKey = QStringLiteral("GPICommanderTriggerAllDocuments");
const QString kPausedOutputIndexKey = QStringLiteral("GPICommanderPausedOutputIndex");
const QString kPlayingOutputIndexKey = QStringLiteral("GPICommanderPlayingOutputIndex");

enum class Target {
    WindowsOfThePlayers, // the front window, or one per player when all documents are on
    FrontWindow,         // the front window, always alone
    Application,         // the delegate itself
};

struct InputCommand
{
    const char *key;
    void (PlaylistWindowControllerInterface::*command)();
    Target target;
};

// In the order an input is tested: two keys holding the same input fire
// both, in this order.
const InputCommand kInputCommands[] = {
    {"GPICommanderCueSelectedClipInputIndex", &PlaylistWindowControllerInterface::gpiCueSelectedClip,
     Target::WindowsOfThePlayers},
    {"GPICommanderPlaySelectedClipInputIndex", &PlaylistWindowControllerInterface::gpiPlaySelectedClip,
     Target::WindowsOfThePlayers},
    {"GPICommanderReCueCurrentClipInputIndex", &PlaylistWindowControllerInterface::gpiReCueCurrentClip,
     Target::WindowsOfThePlayers},
    {"GPICommanderRePlayCurrentClipInputIndex", &PlaylistWindowControllerInterface::gpiRePlayCurrentClip,
     Target::WindowsOfThePlayers},
    {"GPICommanderCueNextClipInputIndex", &PlaylistWindowControllerInterface::gpiCueNextClip,
     Target::WindowsOfThePlayers},
    {"GPICommanderPlayNextClipInputIndex", &PlaylistWindowControllerInterface::gpiPlayNextClip,
     Target::WindowsOfThePlayers},
    {"GPICommanderSpaceBarInputIndex", &PlaylistWindowControllerInterface::gpiSpaceBar, Target::WindowsOfThePlayers},
    {"GPICommanderStopInputIndex", &PlaylistWindowControllerInterface::gpiStop, Target::WindowsOfThePlayers},
    {"GPICommanderPauseInputIndex", &PlaylistWindowControllerInterface::gpiPause, Target::WindowsOfThePlayers},
    {"GPICommanderReleasePauseInputIndex", &PlaylistWindowControllerInterface::gpiReleasePause,
     Target::WindowsOfThePlayers},
    // No control of the preferences writes it; it acts when the settings hold it.
    {"GPICommanderSwitchPlaylistActionInputIndex", nullptr, Target::Application},
    {"GPICommanderSelectPreviousClipInputIndex", &PlaylistWindowControllerInterface::gpiSelectPreviousClip,
     Target::FrontWindow},
    {"GPICommanderSelectNextClipInputIndex", &PlaylistWindowControllerInterface::gpiSelectNextClip,
     Target::FrontWindow},
};

} // namespace

void ApplicationDelegate::createGPIGlobalController()
{
    std::unique_ptr<IOWarriorKit> kit = m_configuration.makeIOWarriorKit ? m_configuration.makeIOWarriorKit()
                                                                         : std::make_unique<HIDAPIIOWarriorKit>();
    // The first list update runs inside the constructor, before the
    // controller is kept: the box choice is applied once more below.
    m_gpiGlobalController = std::make_unique<GPIGlobalController>(std::move(kit), this);
    selectGPICommanderFromDefaults();
    m_defaultsObservations.append(platform::Defaults::standard().observe(
        kSerialNumberKey, this, [this](const QVariant &) { selectGPICommanderFromDefaults(); }));
}

void ApplicationDelegate::selectGPICommanderFromDefaults()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_gpiGlobalController)
        return;
    // Otherwise the controller keeps forwarding the first box found while
    // the mapping listens only to the chosen one, and no command passes.
    // An empty text would select the first box: only a listed box is taken.
    const QString serialNumber = platform::Defaults::standard().stringForKey(kSerialNumberKey);
    if (!serialNumber.isEmpty() && m_gpiGlobalController->findInterfaceIndexWithSerialNumber(serialNumber) >= 0)
        m_gpiGlobalController->selectGPICommanderWithSerialNumber(serialNumber);
}

void ApplicationDelegate::gpiCommanderDevicesListChanged()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    selectGPICommanderFromDefaults();
    if (m_preferencesWindowController)
        m_preferencesWindowController->fillGPICommanderPopUpButtons();
}

GPIDeviceController *ApplicationDelegate::findCurrentGPICommanderDevice() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_gpiGlobalController)
        return nullptr;
    // An absent setting names no box, not a box that reports no serial number.
    const QString serialNumber = platform::Defaults::standard().stringForKey(kSerialNumberKey);
    if (serialNumber.isEmpty())
        return nullptr;
    const int index = m_gpiGlobalController->findInterfaceIndexWithSerialNumber(serialNumber);
    return index < 0 ? nullptr : m_gpiGlobalController->devices().at(index).get();
}

void ApplicationDelegate::gpiCommanderInputDidChangeTo(GPIDeviceController *device, int input, bool state)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::Defaults &defaults = platform::Defaults::standard();
    const bool triggerAllDocuments = defaults.boolForKey(kTriggerAllDocumentsKey);
    GPIDeviceController *current = findCurrentGPICommanderDevice();
    if (!state || !device || device != current)
        return;
    // Inputs are counted from 1 in the settings, where 0 assigns nothing;
    // the box reports 0 to 23, so n is never 0.
    const qint64 n = qint64(input) + 1;

    for (const InputCommand &entry : kInputCommands) {
        if (defaults.integerForKey(QLatin1String(entry.key)) != n)
            continue;
        if (entry.target == Target::Application) {
            switchToNextOpenDocument();
            continue;
        }
        // Taken per command: an earlier command may have changed the front.
        QList<std::shared_ptr<PlaylistWindowControllerInterface>> windows;
        if (entry.target == Target::WindowsOfThePlayers && triggerAllDocuments) {
            windows = allWindowControllers();
        } else if (auto front = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController())) {
            windows.append(front);
        }
        for (const auto &window : std::as_const(windows))
            (window.get()->*entry.command)();
    }
}

void ApplicationDelegate::setGPICommanderOutputs(bool pausedState, bool playingState)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    GPIDeviceController *box = findCurrentGPICommanderDevice();
    if (!box)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    const qint64 paused = defaults.integerForKey(kPausedOutputIndexKey);
    const qint64 playing = defaults.integerForKey(kPlayingOutputIndexKey);
    // An index beyond the box's outputs would land on another pin of its
    // word: such a setting is ignored like 0.
    const auto isOutput = [](qint64 index) { return index > 0 && index <= GPIDeviceController::kOutputCount; };
    if (isOutput(paused))
        box->setOutputState(pausedState, int(paused - 1));
    if (isOutput(playing))
        box->setOutputState(playingState, int(playing - 1));
}

void ApplicationDelegate::setGPICommanderToStopped()
{
    setGPICommanderOutputs(false, false);
}

void ApplicationDelegate::setGPICommanderToPaused()
{
    setGPICommanderOutputs(true, false);
}

void ApplicationDelegate::setGPICommanderToPlaying()
{
    setGPICommanderOutputs(false, true);
}

QList<std::shared_ptr<PlaylistWindowControllerInterface>> ApplicationDelegate::allWindowControllers() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QList<std::shared_ptr<PlaylistWindowControllerInterface>> windows;
    if (!m_vanteloDocumentController)
        return windows;
    for (const auto &document : m_vanteloDocumentController->documents()) {
        const auto controllers = document->windowControllers();
        if (controllers.isEmpty())
            continue;
        const auto window = std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(controllers.constFirst());
        if (!window)
            continue;
        const bool playerTaken = std::any_of(windows.cbegin(), windows.cend(), [&window](const auto &taken) {
            return taken->videoPlayer() == window->videoPlayer();
        });
        if (!playerTaken)
            windows.append(window);
    }
    return windows;
}

bool ApplicationDelegate::switchToNextOpenDocument()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (QApplication::activeModalWidget() || !m_vanteloDocumentController)
        return false;
    const auto documents = m_vanteloDocumentController->documents();
    const qsizetype current = documents.indexOf(frontDocument());
    if (documents.isEmpty() || current < 0)
        return false;
    const auto next = documents.at((current + 1) % documents.size());
    next->showWindows();
    // Taken as the front one now, not only once the window system reports
    // the activation, so that a second press right after moves on again.
    documentWindowDidBecomeMain(next);
    return true;
}
