/*
 * Drives one playout engine on behalf of a player: it creates the engine, hands it an output
 * device, display mode and settings, and turns its state into answers for the user interface. The
 * direct engine stands in when the GPU engine is refused or can't be made. Settings come in
 * through setSettings(), which keeps a copy; that copy later lets a reconnected device be found
 * and a replaced engine be set up again. Changes of device or mode follow one pattern: note the
 * status, end the output, change, then start again if it had been open and the change succeeded.
 * Methods that change state assert the main queue, while the name and the stored settings sit
 * behind a mutex.
 */
#include "KVRIOLib/playout/DevicePlaybackController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "KVRIOLib/playout/KVRTorvexaEngineFactory.h"
#include "KVRIOLib/playout/PlaybackController_Delegate.h"
#include "KVRIOLib/playout/PlayerApplicationServices.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"
#include "playlist/PlaylistItem.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <unistd.h>

namespace {

// Read from the output's own settings dictionary. A dictionary without it counts as not dirty,
// because an invalid QVariant converts to false.
const QString kSettingsDirtyKey = QStringLiteral("dirty");

// Said when the GPU engine is asked for and this build has none.
const QString kNoGPUEngineMessage =
    QStringLiteral("The GPU playout engine is not available: the player keeps the direct engine.");

} // namespace

// ---- class operations ---------------------------------------------------------

KVRDeviceOutputList DevicePlaybackController::availableDeviceOutputs()
{
    return KVREngineBase::availableOutputs();
}

KVRDeviceInputList DevicePlaybackController::availableDeviceInputs()
{
    return KVREngineBase::availableInputs();
}

bool DevicePlaybackController::isHardwareConfigurationCompatibleWithTORVEXAEngine(QString *error)
{
    return KVRTorvexaEngineFactory::isHardwareCompatible(error);
}

// fromLocalFile() keeps characters such as '#' and '%' as part of the file name, which parsing the
// path as a URL string would not. The two flags are filled in by the engine class.
bool DevicePlaybackController::isAcceptableFileAtPath(const QString &path, bool *isImage, bool *isAudioOnly)
{
    return KVREngineBase::canPlayItemWithURL(QUrl::fromLocalFile(path), isImage, isAudioOnly);
}

bool DevicePlaybackController::isAcceptableLogoOverlayFileAtPath(const QString &path)
{
    return KVREngineBase::isValidOverlayLogoFileAtURL(QUrl::fromLocalFile(path));
}

// The path is both input and result: on success without an extension it is rewritten to the file
// that was found, otherwise it stays as given. With "/logos/station" the tries are station.png,
// station.tga and station.psd in that order, so a PNG wins over a PSD of the same name.
bool DevicePlaybackController::checkIfLogoFileExistsAt(QString *path)
{
    if (!path || path->isEmpty())
        return false;
    // Text after the last dot counts as an extension, so "station.v2" is tested exactly as it
    // stands and gets no ".png" added.
    if (!QFileInfo(*path).suffix().isEmpty())
        return QFileInfo(*path).isFile();
    for (const char *extension : {"png", "tga", "psd"}) {
        const QString candidate = *path + QLatin1Char('.') + QLatin1String(extension);
        if (QFileInfo(candidate).isFile()) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

// ---- life ---------------------------------------------------------------------

DevicePlaybackController::DevicePlaybackController(const QVariantMap &settings, bool enableTORVEXAPlayout)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The engine has to exist before setSettings(), which calls it for the resize mode and the
    // output. The default name goes in first so that a name in the settings can replace it.
    makeEngine(enableTORVEXAPlayout);
    setName(kNewPlayerName);
    setSettings(settings);

    auto &center = platform::NotificationCenter::defaultCenter();
    // A handler may still be waiting on the main queue when this object is destroyed. The weak
    // pointer is captured by value, so the handler can find out that the object is gone before it
    // touches any member through "this".
    const std::weak_ptr<int> alive = m_lifetime;
    // Appearances come on the main queue already; disappearances may come on
    // a plug-in's thread, so both are taken on the main queue.
    m_outputAppearedToken = center.addObserver(
        KVRDeviceController::kDeviceOutputAppeared, nullptr,
        [this, alive](const platform::Notification &notification) {
            if (alive.lock())
                deviceOutputAppeared(notification);
        },
        platform::Dispatch::mainQueue());
    m_outputDisappearedToken = center.addObserver(
        KVRDeviceController::kDeviceOutputDisappeared, nullptr,
        [this, alive](const platform::Notification &notification) {
            if (alive.lock())
                deviceOutputDisappeared(notification);
        },
        platform::Dispatch::mainQueue());
}

DevicePlaybackController::~DevicePlaybackController()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    auto &center = platform::NotificationCenter::defaultCenter();
    // Observers go before the engine, so no new device notice is aimed at a controller that has no
    // engine left.
    center.removeObserver(m_outputAppearedToken);
    center.removeObserver(m_outputDisappearedToken);
    releaseEngine();
    // Items the engine held are free for editing again.
    replaceQueuedItems({});
}

void DevicePlaybackController::makeEngine(bool enableTORVEXAPlayout)
{
    const QString bundle = KVRDeviceController::mainBundlePath();
    m_usesTORVEXAEngine = false;
    if (enableTORVEXAPlayout) {
        // The factory may return null even though the GPU engine was asked for. The flag therefore
        // follows the engine actually obtained, not the request, and the code below falls back to
        // the direct engine.
        m_ioLib = KVRTorvexaEngineFactory::createEngine(bundle);
        m_usesTORVEXAEngine = m_ioLib != nullptr;
        if (!m_ioLib)
            KVRLogController::logMessage(kNoGPUEngineMessage, 1, false);
    }
    if (!m_ioLib)
        m_ioLib = KVRIOLibOstrel::create(bundle);
    // From here on the engine is used without a null test, here and in nearly every getter, so one
    // of the two factories has to have delivered. Defaults are set before the delegate is
    // attached; the caller applies the player's own settings afterwards.
    m_ioLib->resetToDefaults();
    m_ioLib->setDelegate(this);
    if (PlayerApplicationServices *services = PlayerApplicationServices::shared()) {
        if (KVRLogControllerDelegate *logDelegate = services->logDelegate())
            m_ioLib->setLogDelegate(logDelegate);
    }
}

void DevicePlaybackController::releaseEngine()
{
    if (!m_ioLib)
        return;
    // The delegate is cleared first so that the engine can't call back into this controller while
    // it is being torn down. Afterwards m_ioLib is null until makeEngine() runs again.
    m_ioLib->setDelegate(nullptr);
    m_ioLib.reset();
}

void DevicePlaybackController::stopUsingEngine()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Only the callbacks are cut. The engine stays in m_ioLib, so status(), selectedOutputDevice()
    // and the other getters keep working.
    m_ioLib->setDelegate(nullptr);
}

// ---- settings -------------------------------------------------------------------

void DevicePlaybackController::applyOutputSettings(const std::shared_ptr<KVRDeviceOutput> &output,
                                                   const QVariantMap &outputSettings)
{
    // Works on a copy, so the buffer size taken from the defaults reaches the device without
    // entering the caller's dictionary. When the defaults hold that key, their value wins over the
    // one in the settings.
    QVariantMap settings = outputSettings;
    const platform::Defaults &defaults = platform::Defaults::standard();
    if (defaults.contains(kVideoCardBufferSizeKey))
        settings.insert(kVideoCardBufferSizeKey, defaults.value(kVideoCardBufferSizeKey));
    // The change is announced on both sides of the write, since valueForKey() answers this key
    // with a dictionary read live from the output.
    willChange(kPlaybackSettingsKey);
    output->setSettingsDictionary(settings);
    didChange(kPlaybackSettingsKey);
}

void DevicePlaybackController::setSettings(const QVariantMap &settings)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    {
        // Stored before the device is looked up, so a device that is absent now can still be
        // matched by deviceOutputAppeared() later. The inner scope releases the mutex before
        // setName() locks it again.
        std::lock_guard lock(m_fieldsMutex);
        m_currentSettings = settings;
    }
    // Taken once, ahead of endOutput(), so the restart at the end depends on the state at entry
    // and not on what the steps between have done to it.
    const bool restart = m_isOutputting;
    if (restart)
        endOutput();
    if (settings.contains(kNameKey))
        setName(settings.value(kNameKey).toString());
    if (settings.contains(kResizeModeKey))
        m_ioLib->setResizeMode(int32_t(settings.value(kResizeModeKey).toInt()));
    // The selection is made inside the condition: output settings are applied only once the device
    // has really been selected. An ID that is empty or unknown clears the selection, while a
    // dictionary without the key leaves the current device in place.
    if (settings.contains(kSelectedOutputUniqueIDKey)
        && selectOutputDeviceWithUniqueID(settings.value(kSelectedOutputUniqueIDKey).toString())
        && settings.contains(kOutputSettingsKey))
        applyOutputSettings(selectedOutputDevice(), settings.value(kOutputSettingsKey).toMap());
    if (restart)
        startOutput();
}

QVariantMap DevicePlaybackController::settings() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Built from the live engine and the selected output, not from the copy kept by setSettings().
    // Empty values are left out, so without an output the resize mode is the only entry.
    QVariantMap settings;
    const auto output = selectedOutputDevice();
    if (output && !output->name().isEmpty())
        settings.insert(kNameKey, output->name());
    settings.insert(kResizeModeKey, m_ioLib->resizeMode());
    if (output && !output->uniqueID().isEmpty())
        settings.insert(kSelectedOutputUniqueIDKey, output->uniqueID());
    if (output) {
        const QVariantMap outputSettings = output->settingsDictionary();
        if (!outputSettings.isEmpty())
            settings.insert(kOutputSettingsKey, outputSettings);
    }
    return settings;
}

void DevicePlaybackController::updateSettings()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_ioLib->resetToDefaults();
}

QString DevicePlaybackController::settingsDescription() const
{
    const auto output = selectedOutputDevice();
    QString description = output ? output->settingsDescription() : QString();
    if (m_usesTORVEXAEngine)
        description += QStringLiteral(" Torvexa Resize & Graphics");
    return description;
}

bool DevicePlaybackController::areSelectedOutputSettingsDirty() const
{
    const auto output = selectedOutputDevice();
    return output && output->settingsDictionary().value(kSettingsDirtyKey).toBool();
}

QWidget *DevicePlaybackController::configurationView()
{
    const auto output = selectedOutputDevice();
    return output ? output->settingsView() : nullptr;
}

QWidget *DevicePlaybackController::configurationViewForDeviceOutput(const std::shared_ptr<KVRDeviceOutput> &output)
{
    return output ? output->settingsView() : nullptr;
}

void DevicePlaybackController::revertSelectedOutputSettings()
{
    if (const auto output = selectedOutputDevice())
        output->revertDirtySettings();
}

QString DevicePlaybackController::name() const
{
    // m_fieldsMutex guards the name and the stored settings. Both getters return a copy made under
    // the lock, which is why they need no main queue assertion.
    std::lock_guard lock(m_fieldsMutex);
    return m_name;
}

void DevicePlaybackController::setName(const QString &name)
{
    std::lock_guard lock(m_fieldsMutex);
    m_name = name;
}

QVariantMap DevicePlaybackController::currentSettings() const
{
    std::lock_guard lock(m_fieldsMutex);
    return m_currentSettings;
}

// ---- outputs and formats -------------------------------------------------------------

QString DevicePlaybackController::uniqueID() const
{
    const auto output = selectedOutputDevice();
    return output ? output->uniqueID() : QString();
}

bool DevicePlaybackController::selectOutputDeviceWithUniqueID(const QString &uniqueID)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Stays null for an empty ID, a missing registry or an unknown device. The call below then
    // clears the selection and returns false.
    std::shared_ptr<KVRDeviceOutput> output;
    if (!uniqueID.isEmpty()) {
        if (const auto registry = KVREngineBase::deviceController())
            output = registry->outputWithUniqueID(uniqueID);
    }
    return selectOutputDevice(output);
}

bool DevicePlaybackController::selectOutputDevice(const std::shared_ptr<KVRDeviceOutput> &output)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The status is read before endOutput(), because afterwards it can no longer tell whether the
    // output was open.
    const KVREnginePlaybackStatus before = status();
    if (before != KVREnginePlaybackStatusClosed)
        endOutput();
    // Only the registry's own objects: an output it does not list may be gone.
    const bool valid = output && KVREngineBase::availableOutputs().contains(output);
    willChange(kPlaybackSettingsKey);
    // An invalid output is not ignored: it replaces the selection with null. The output that was
    // ended above is then not started again, as there is nothing to play to.
    m_ioLib->setSelectedOutput(valid ? output : nullptr);
    didChange(kPlaybackSettingsKey);
    if (valid && before != KVREnginePlaybackStatusClosed)
        startOutput();
    return valid;
}

std::shared_ptr<KVRDeviceOutput> DevicePlaybackController::selectedOutputDevice() const
{
    return m_ioLib->selectedOutput();
}

bool DevicePlaybackController::hasSelectedOutputDevice() const
{
    return selectedOutputDevice() != nullptr;
}

// This ID comes from the stored settings, so it outlasts the loss of the device, which clears the
// engine's selection. Selecting another output by hand doesn't write to it here.
QString DevicePlaybackController::selectedOutputDeviceUniqueIDFromPrefs() const
{
    // This player's own settings: the first "newV3Players" entry would make
    // every player take the first player's output.
    return currentSettings().value(kSelectedOutputUniqueIDKey).toString();
}

bool DevicePlaybackController::selectDisplayModeWithName(const QString &name)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const KVREnginePlaybackStatus before = status();
    // Output is ended before the mode changes and is started again only after a match. With an
    // unknown name, or no device, the method returns false and the output remains ended.
    if (before != KVREnginePlaybackStatusClosed)
        endOutput();
    bool success = false;
    if (const auto output = selectedOutputDevice()) {
        // Every match is given to the output: the last one wins.
        for (const auto &mode : output->availableDisplayModes()) {
            if (mode && mode->name() == name) {
                output->setSelectedDisplayMode(mode);
                success = true;
            }
        }
    }
    if (success && before != KVREnginePlaybackStatusClosed)
        startOutput();
    return success;
}

std::shared_ptr<const KVRDeviceDisplayMode> DevicePlaybackController::selectedDisplayMode() const
{
    const auto output = selectedOutputDevice();
    return output ? output->selectedDisplayMode() : nullptr;
}

QString DevicePlaybackController::selectedDisplayModeName() const
{
    const auto mode = selectedDisplayMode();
    return mode ? mode->name() : QString();
}

void DevicePlaybackController::setResizeMode(int32_t resizeMode)
{
    m_ioLib->setResizeMode(resizeMode);
}

int32_t DevicePlaybackController::resizeMode() const
{
    return m_ioLib->resizeMode();
}

QString DevicePlaybackController::playerFormatDescription() const
{
    // For an output "Card A" in mode "1080i50" this gives "Card A (1080i50)", or "Card A (1080i50
    // - TORVEXA)" with the GPU engine. Both values go into a single arg() call, so a "%2" inside a
    // device name is not taken for a placeholder.
    if (const auto output = selectedOutputDevice()) {
        const QString format = isTORVEXAResizeEnabled() ? QStringLiteral("%1 (%2 - TORVEXA)") : QStringLiteral("%1 (%2)");
        return format.arg(output->name(), selectedDisplayModeName());
    }
    // Without a selected output, the name saved for the first player in the defaults is shown as
    // missing. If that is empty too, the text says that no device is selected.
    const QVariantList players = platform::Defaults::standard().arrayForKey(kPlayersDefaultsKey);
    const QString name = players.isEmpty() ? QString() : players.first().toMap().value(kNameKey).toString();
    if (!name.isEmpty())
        return name + QStringLiteral(" <Missing>");
    return QStringLiteral("<No Device Selected>");
}

bool DevicePlaybackController::isDisplayModeValidForLiveInput(const KVRDeviceDisplayMode &displayMode) const
{
    // The GPU engine takes an input of any size. The direct engine needs the same width and height
    // as the selected mode: 1280x720 is refused on a 1920x1080 output. Frame rates are not
    // compared, and having no selected mode means false.
    if (m_usesTORVEXAEngine)
        return true;
    const auto mode = selectedDisplayMode();
    return mode && mode->width() == displayMode.width() && mode->height() == displayMode.height();
}

// ---- status, capabilities, measurements -------------------------------------------------

KVREnginePlaybackStatus DevicePlaybackController::status() const
{
    // Asked from the engine on each call, not cached. A dictionary without this entry reads as 0.
    return KVREnginePlaybackStatus(m_ioLib->playbackStatus().value(QStringLiteral("status")).toInt());
}

bool DevicePlaybackController::isPlaying() const
{
    // Narrower than isOutputting(): paused and held on the first frame count as playing, while
    // other states that are merely not closed do not.
    const KVREnginePlaybackStatus current = status();
    return current == KVREnginePlaybackStatusPlaying || current == KVREnginePlaybackStatusPaused
        || current == KVREnginePlaybackStatusHoldFirstFrame;
}

bool DevicePlaybackController::isOutputting() const
{
    return status() != KVREnginePlaybackStatusClosed;
}

bool DevicePlaybackController::supportsARGB() const
{
    const auto output = selectedOutputDevice();
    return output && output->supportsARGB();
}

bool DevicePlaybackController::supportsInternalKeying() const
{
    const auto output = selectedOutputDevice();
    return output && output->supportsInternalKeying();
}

bool DevicePlaybackController::supportsExternalKeying() const
{
    const auto output = selectedOutputDevice();
    return output && output->supportsExternalKeying();
}

int32_t DevicePlaybackController::keyingMode() const
{
    const auto output = selectedOutputDevice();
    // 0 stands for keying switched off as well as for no output, so alphaKeyState() is false in
    // both cases.
    return output ? output->keyingMode() : 0;
}

uint32_t DevicePlaybackController::numberOfAudioChannels() const
{
    const auto output = selectedOutputDevice();
    return output ? output->numberOfChannels() : 0;
}

bool DevicePlaybackController::isARGB() const
{
    const auto output = selectedOutputDevice();
    return output && output->usesARGBBufferFormat();
}

bool DevicePlaybackController::isTORVEXAResizeEnabled() const
{
    // Judged by the type of the live engine: whatever is not a KVRIOLibOstrel counts as resizing.
    // A further engine class would be counted too unless it derives from that one.
    return dynamic_cast<KVRIOLibOstrel *>(m_ioLib.get()) == nullptr;
}

double DevicePlaybackController::framesPerSecond() const
{
    const auto mode = selectedDisplayMode();
    // The fallback of 25 also protects the division below from a zero frame duration. A time scale
    // of 30000 with a duration of 1001 gives about 29.97.
    if (!mode || mode->timeScale() < 1 || mode->frameDuration() < 1)
        return 25;
    return double(mode->timeScale()) / double(mode->frameDuration());
}

bool DevicePlaybackController::dropFrame() const
{
    const double fps = framesPerSecond();
    // A rate with a fractional part counts as drop frame: 30000/1001 differs from its floor of 29
    // and gives true, 25/1 gives false.
    return fps != std::floor(fps);
}

double DevicePlaybackController::diskPerformanceRatio()
{
    return m_ioLib->diskPerformanceRatio();
}

double DevicePlaybackController::decompressionPerformanceRatio()
{
    return m_ioLib->decompressionPerformanceRatio();
}

double DevicePlaybackController::renderingPerformanceRatio()
{
    return m_ioLib->renderingPerformanceRatio();
}

double DevicePlaybackController::transferPerformanceRatio()
{
    return m_ioLib->transferPerformanceRatio();
}

double DevicePlaybackController::memoryPerformanceRatio()
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // -1 marks a line that wasn't found. Zero available memory is a valid reading, but a total of
    // zero is rejected below because it is the divisor.
    double total = -1;
    double available = -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // simplified() squeezes the padding between label and number into one space, so the number
        // is always the second field.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields.first() == "MemTotal:")
            total = fields.at(1).toDouble();
        else if (fields.first() == "MemAvailable:")
            available = fields.at(1).toDouble();
    }
    if (total <= 0 || available < 0)
        return 0;
    // The result is the share of memory in use, from 0 to 1. With 16000000 kB in total and 4000000
    // kB available, 25 percent is free and 0.75 is returned; the unit cancels out. A return of 0
    // can also mean that the figures could not be read.
    const double freePercentage = 100.0 * available / total;
    return (100.0 - freePercentage) / 100.0;
}

void DevicePlaybackController::logMemoryUsage() const
{
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool sizeOK = false;
    bool residentOK = false;
    // The first two fields are the total and the resident size, counted in pages. value() yields
    // an empty array for a missing field, whose conversion then fails and ends the method without
    // a log line.
    const qulonglong virtualPages = fields.value(0).toULongLong(&sizeOK);
    const qulonglong residentPages = fields.value(1).toULongLong(&residentOK);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!sizeOK || !residentOK || pageSize <= 0)
        return;
    // The shift by 20 turns bytes into whole MiB and drops the remainder: 51200 pages of 4096
    // bytes are 209715200 bytes, which gives 200.
    const double residentMiB = double((residentPages * qulonglong(pageSize)) >> 20);
    const double virtualMiB = double((virtualPages * qulonglong(pageSize)) >> 20);
    const PlayerApplicationServices *services = PlayerApplicationServices::shared();
    auto format = [services](double number) {
        return services ? services->formattedNumber(number) : QString::number(qulonglong(number));
    };
    KVRLogController::logMessage(
        QStringLiteral("Resident Memory: %1 MB - Virtual Memory: %2 MB").arg(format(residentMiB), format(virtualMiB)),
        2, false);
}

// ---- keying and lock ----------------------------------------------------------------------

bool DevicePlaybackController::alphaKeyState() const
{
    return keyingMode() != 0;
}

void DevicePlaybackController::setAlphaKeyState(bool state)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (const auto output = selectedOutputDevice()) {
        // Switching on picks mode 2 when m_externalKey is set and mode 1 otherwise; switching off
        // is 0 in either case.
        const int32_t mode = state ? (m_externalKey ? 2 : 1) : 0;
        QString error;
        if (!output->setKeyingMode(mode, &error))
            KVRLogController::logMessage(QStringLiteral("The keying mode of %1 could not be set: %2")
                                             .arg(output->name(), error),
                                         1, false);
    }
    // Posted even when there is no output or the device refused the mode, so receivers should read
    // alphaKeyState() for the real result. The sender is given as a PlaybackController pointer,
    // the form to use when comparing senders, since a base pointer may differ in address from the
    // derived one.
    platform::NotificationCenter::defaultCenter().post(kAlphaKeyValueDidChangeNotification, static_cast<PlaybackController *>(this));
}

void DevicePlaybackController::setIsLocked(bool locked)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_isLocked = locked;
    platform::NotificationCenter::defaultCenter().post(kControlsLockedValueDidChangeNotification,
                                                    static_cast<PlaybackController *>(this));
}

// ---- engine swap ----------------------------------------------------------------------------

void DevicePlaybackController::setEnableTORVEXAPlayout(bool enable)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    endOutput();
    // Output is ended while the old engine still exists. From here until makeEngine() returns,
    // m_ioLib is null, so code added in between must not call status(), selectedOutputDevice() or
    // other getters that use the engine.
    releaseEngine();
    queuedItemsDidChange({});
    makeEngine(enable);
    m_lastPlaybackStatus = KVREnginePlaybackStatusClosed;
    // A new engine starts from defaults with no memory of the old one, so the stored copy is
    // applied to it. settings() would not serve here, as it reads the engine that has just been
    // created.
    setSettings(currentSettings());
}

// ---- output notices -----------------------------------------------------------------------------

void DevicePlaybackController::deviceOutputAppeared(const platform::Notification &notification)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto outputs = notification.userInfo().value(KVRDeviceController::kOutputsKey).value<KVRDeviceOutputList>();
    const QString wanted = selectedOutputDeviceUniqueIDFromPrefs();
    PlayerApplicationServices *services = PlayerApplicationServices::shared();
    for (const auto &output : outputs) {
        // Only the device named in this player's stored settings is taken up. An empty stored ID
        // matches nothing, so such a player ignores new devices apart from refreshing the
        // description.
        if (!output || wanted.isEmpty() || output->uniqueID() != wanted)
            continue;
        const QVariantMap settings = currentSettings();
        // Applied to the output directly and before it is selected, because selectOutputDevice()
        // may start output and the device should have its settings by then.
        if (settings.contains(kOutputSettingsKey))
            applyOutputSettings(output, settings.value(kOutputSettingsKey).toMap());
        selectOutputDevice(output);
        if (services) {
            services->selectedOutputDeviceDidAppear();
            services->updateVideoPlayerDescription();
        }
        return;
    }
    if (services)
        services->updateVideoPlayerDescription();
}

void DevicePlaybackController::deviceOutputDisappeared(const platform::Notification &notification)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto outputs = notification.userInfo().value(KVRDeviceController::kOutputsKey).value<KVRDeviceOutputList>();
    for (const auto &output : outputs) {
        // Read again for each entry, because a match clears the selection. Later entries then find
        // nothing selected and are skipped, so the error is logged once. Devices are compared by
        // ID, not by pointer.
        const auto selected = selectedOutputDevice();
        if (!output || !selected || output->uniqueID() != selected->uniqueID())
            continue;
        // The warning has to come before the selection is cleared: selectOutputDevice() ends the
        // output, after which isPlaying() could no longer tell.
        if (isPlaying()) {
            if (PlayerApplicationServices *services = PlayerApplicationServices::shared())
                services->selectedOutputDeviceWillDisappearWhilePlaying();
        }
        // This clears the engine's selection but not the stored settings, so the same device is
        // selected again when it reappears.
        selectOutputDevice(nullptr);
        KVRLogController::logMessage(QStringLiteral("Error: The selected device %1 (%2) can not be found. Re-connect it "
                                                    "or select a new one in the playback preferences.")
                                         .arg(output->name(), output->uniqueID()),
                                     1, true);
    }
    if (PlayerApplicationServices *services = PlayerApplicationServices::shared())
        services->updateVideoPlayerDescription();
}

QVariant DevicePlaybackController::valueForKey(const QString &key) const
{
    // The playback settings are put together on request, so observers of this key get the current
    // state of engine and output. Other keys go to the base class.
    if (key == kPlaybackSettingsKey)
        return settings();
    return platform::Observable::valueForKey(key);
}
