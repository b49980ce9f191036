// Start-up of ApplicationDelegate: init, awakeFromNib and the launch steps
// (see ApplicationDelegate.h). Each step records its name first, so that the
// order stays checked as later work fills the steps that do nothing yet.
#include "app/ApplicationDelegate.h"
#include "ui/DocumentCommands.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/IdleSleepInhibitor.h"
#include "app/LogWindow.h"
#include "app/PreferencesWindowController.h"
#include "app/ResumePlaybackCache.h"
#include "app/StartTimeNotificationObserver.h"
#include "app/SwitcherControl.h"
#include "app/VanteloDocumentController.h"
#include "platform/Document.h"
#include "platform/WindowController.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "playlist/ActionsController.h"
#include "playlist/PlaybackController.h"
#include "playlist/Scheduler.h"
#include "ui/ClipInspectorWindowControllerInterface.h"
#include "ui/TimeInformationWindowControllerInterface.h"
#include "playlist/PlaylistDocument.h"
#include "ui/PlaylistWindowController.h"
#include "ui/ScheduleWindowController.h"
#include "ui/TimeInformationsInterface.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>

namespace {

const QString kUseSwitcherKey = QStringLiteral("ATEMSwitcherUseSwitcher");
const QString kSwitcherAddressKey = QStringLiteral("ATEMSwitcherIPAddress");
const QString kSwitcherInputKey = QStringLiteral("ATEMSwitcherSelectedVideoSourceIndex");

} // namespace

void ApplicationDelegate::step(const char *name)
{
    m_startUpSteps.append(QLatin1String(name));
}

// --- init -----------------------------------------------------------------------

void ApplicationDelegate::init()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Every service is reached through this object from now on; documents
    // opened later find it already installed.
    ApplicationDelegateServices::setShared(this);
    // The players reach the shell (tally, logo, output notices) from the
    // moment they are made.
    PlayerApplicationServices::setShared(this);
    PlaylistWindowServices::setShared(this);
    // Every playlist opened from now on gets its window.
    if (m_configuration.makePlaylistWindow)
        PlaylistDocument::setWindowControllerFactory(m_configuration.makePlaylistWindow);
    else
        PlaylistDocument::setWindowControllerFactory([] { return std::make_shared<PlaylistWindowController>(); });
    // The scheduler makes its window on first use and owns it.
    if (m_configuration.makeScheduleWindow)
        Scheduler::setWindowControllerFactory(m_configuration.makeScheduleWindow);
    else
        Scheduler::setWindowControllerFactory([] { return std::make_shared<ScheduleWindowController>(); });

    createDocumentController();
    observeStartTimeNotification();
    createIdleSleepAssertion();
    setTechnicalLogPrefix();
    createAsRunLogQueueAndFormatters();
    resetPerformanceRatios();
    computeResumePlaybackCachePath();
    clearFolderWatch();
    createGPIGlobalControllerAndPlayersList();
    createPreferencesWindowControllerAndImageCache();
    createMIDIAndSwitcherControllers();
    createScheduler();
    setMIDIEnabledFromDefaults();
    createClipInspectorAndActionsController();
    createFormatters();
    setLogoFolderFromDefaults();
    loadAudioLanguages();
    setLogStringAttributes();
    createTimeInformationWindowControllersList();
    requestSharedLiveSourceController();
}

void ApplicationDelegate::createDocumentController()
{
    step("createDocumentController");
    m_vanteloDocumentController = std::make_unique<VanteloDocumentController>();
    // The File menu's commands of windows without a document act on the
    // front one.
    DocumentCommands::shared().setFrontDocumentProvider([this] { return frontDocument(); });
    platform::DocumentController::setShared(m_vanteloDocumentController.get());
    // Scripts reach the open playlists through this controller.
    step("startScripting");
    if (m_configuration.startScripting)
        m_configuration.startScripting(*m_vanteloDocumentController);
}

void ApplicationDelegate::observeStartTimeNotification()
{
    step("observeStartTimeNotification");
    m_startTimeNotificationObserver =
        std::make_unique<StartTimeNotificationObserver>(m_vanteloDocumentController.get());
}

void ApplicationDelegate::createIdleSleepAssertion()
{
    step("createIdleSleepAssertion");
    const QDBusConnection bus = m_configuration.systemBusConnectionName.isEmpty()
                                    ? QDBusConnection::systemBus()
                                    : QDBusConnection(m_configuration.systemBusConnectionName);
    m_idleSleepInhibitor = std::make_unique<IdleSleepInhibitor>(bus);
}

void ApplicationDelegate::setTechnicalLogPrefix()
{
    step("setTechnicalLogPrefix");
    KVRLogController::sharedLogController().setLogPrefix(QStringLiteral("VNTV Log "));
}

void ApplicationDelegate::createAsRunLogQueueAndFormatters()
{
    // The queue and the formatters are fields made with the object (the log
    // works from the first moment); the step keeps its place.
    step("createAsRunLogQueueAndFormatters");
}

void ApplicationDelegate::computeResumePlaybackCachePath()
{
    step("computeResumePlaybackCachePath");
    m_resumePlaybackCache = m_configuration.resumePlaybackCacheDirectoryPath.isEmpty()
                                ? std::make_unique<ResumePlaybackCache>()
                                : std::make_unique<ResumePlaybackCache>(m_configuration.resumePlaybackCacheDirectoryPath);
}

void ApplicationDelegate::createGPIGlobalControllerAndPlayersList()
{
    step("createGPIGlobalControllerAndPlayersList");
    createGPIGlobalController();
    m_devicePlaybackControllers.clear();
}

void ApplicationDelegate::createPreferencesWindowControllerAndImageCache()
{
    step("createPreferencesWindowControllerAndImageCache");
    m_preferencesWindowController = std::make_unique<PreferencesWindowController>(*this);
    m_imagesCache.clear();
}

void ApplicationDelegate::createMIDIAndSwitcherControllers()
{
    step("createMIDIAndSwitcherControllers"); // the MIDI fields start empty; MIDI is turned on below
    createATEMDeviceController();
    if (m_atemDeviceController && platform::Defaults::standard().boolForKey(kUseSwitcherKey))
        connectATEMSwitcher();
}

void ApplicationDelegate::createScheduler()
{
    step("createScheduler");
    m_scheduler = std::make_unique<Scheduler>();
    m_scheduler->setDelegate(this);
}

void ApplicationDelegate::setMIDIEnabledFromDefaults()
{
    step("setMIDIEnabledFromDefaults");
    setMIDIEnabled(platform::Defaults::standard().boolForKey(QStringLiteral("enableMIDI")));
}

void ApplicationDelegate::createClipInspectorAndActionsController()
{
    step("createClipInspectorAndActionsController");
    if (const auto &factory = ClipInspectorWindowControllerInterface::factory())
        m_clipInspectorWindowController = factory();
    else
        KVRLogController::logMessage(QStringLiteral("Start-up: no clip inspector in this program"), 2, false);
    m_actionsController = m_configuration.actionsFolderPath.isEmpty()
                              ? std::make_unique<ActionsController>()
                              : std::make_unique<ActionsController>(m_configuration.actionsFolderPath);
    // The folder is made at first start, so that a user finds where scripts go.
    const QString actionsFolder = m_actionsController->actionsFolderPath();
    if (!QFileInfo::exists(actionsFolder) && !QDir().mkpath(actionsFolder))
        KVRLogController::logMessage(QStringLiteral("Clip actions: the folder %1 cannot be made").arg(actionsFolder), 1, false);
    m_actionsController->loadActions();
}

void ApplicationDelegate::createFormatters()
{
    step("createFormatters");
    // The XML date formatter is a field (read on any thread); the memory
    // figures follow the operator's locale.
    m_memoryUsageLocale = QLocale();
}

void ApplicationDelegate::loadAudioLanguages()
{
    step("loadAudioLanguages");
    m_audioLanguages.clear();
    // A missing resource leaves the list empty.
    const auto plist = platform::PropertyList::readFile(QStringLiteral("resources:AudioLanguages.plist"));
    if (!plist)
        return;
    for (const QVariant &language : plist->toMap().value(QStringLiteral("Languages")).toList()) {
        if (language.typeId() == QMetaType::QString)
            m_audioLanguages.append(language.toString());
    }
}

void ApplicationDelegate::setLogStringAttributes()
{
    step("setLogStringAttributes"); // set with the log window, when the object is made
}

void ApplicationDelegate::createTimeInformationWindowControllersList()
{
    step("createTimeInformationWindowControllersList");
    m_timeInformationWindowControllers.clear();
}

// --- awakeFromNib ---------------------------------------------------------------

void ApplicationDelegate::awakeFromNib()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    buildVideoPlayersArray();
    setJogShuttleStateFromDefaults();
    subscribeToFolderChangesAndDisableLogWrapping();
    observeSwitcherDefaultsAndStartPerformanceTimer();
    hideMemoryMeterOnOlderSystems();
    showLogWindowIfNeeded();
    step("updateVideoPlayerDescription");
    updateVideoPlayerDescription();
    showClipInspectorIfNeeded();
    createTimeInformations();
}

void ApplicationDelegate::setJogShuttleStateFromDefaults()
{
    step("setJogShuttleStateFromDefaults");
    m_jogShuttleIsHidden = !platform::Defaults::standard().boolForKey(QStringLiteral("ShowJogShuttle"));
    setJogShuttleMenuTitle(m_jogShuttleIsHidden);
}

void ApplicationDelegate::subscribeToFolderChangesAndDisableLogWrapping()
{
    step("subscribeToFolderChangesAndDisableLogWrapping");
    subscribeToFolderChanges();
    disableWrappingInLogTextView();
}

void ApplicationDelegate::observeSwitcherDefaultsAndStartPerformanceTimer()
{
    step("observeSwitcherDefaultsAndStartPerformanceTimer");
    platform::Defaults &defaults = platform::Defaults::standard();
    for (const QString &key : {kUseSwitcherKey, kSwitcherAddressKey, kSwitcherInputKey}) {
        m_defaultsObservations.append(
            defaults.observe(key, this, [this, key](const QVariant &) { switcherSettingDidChange(key); }));
    }
    startPerformanceTimer(); // ApplicationDelegatePerformance.cpp
}

void ApplicationDelegate::hideMemoryMeterOnOlderSystems()
{
    step("hideMemoryMeterOnOlderSystems"); // every system here reports memory
}

void ApplicationDelegate::showLogWindowIfNeeded()
{
    step("showLogWindowIfNeeded");
    if (platform::Defaults::standard().boolForKey(QStringLiteral("showLogWindow"))) {
        m_logWindow->show();
        m_logWindow->raise();
    }
}

void ApplicationDelegate::showClipInspectorIfNeeded()
{
    step("showClipInspectorIfNeeded");
    if (m_clipInspectorWindowController && platform::Defaults::standard().boolForKey(QStringLiteral("ShowInspector")))
        m_clipInspectorWindowController->showWindow();
}

void ApplicationDelegate::createTimeInformations()
{
    step("createTimeInformations");
    if (const auto &factory = TimeInformationsInterface::factory())
        m_timeInformations = factory();
    else
        KVRLogController::logMessage(QStringLiteral("Start-up: no time information in this program"), 2, false);
}

// --- Launch ---------------------------------------------------------------------

void ApplicationDelegate::applicationWillFinishLaunching()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    step("writeStartedBanner");
    const QString version = QCoreApplication::applicationVersion();
    writeStringToAsRunLog(kStartedBanner.arg(version.isEmpty() ? QString() : QStringLiteral("v.") + version), {},
                          false, false);
    step("setMenuItemTitlesForApplicationWithName");
    setMenuItemTitlesForApplicationWithName(kApplicationDisplayName);
}

void ApplicationDelegate::applicationDidFinishLaunching()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    step("startCrashReporter");
    if (m_configuration.startCrashReporter)
        m_configuration.startCrashReporter();
    step("queueOpenNewDocumentIfNeeded");
    // After the documents the system asked to open at launch.
    QPointer<ApplicationDelegate> delegate(this);
    platform::Dispatch::mainQueue()->async([delegate] {
        if (delegate)
            delegate->openNewDocumentIfNeeded();
    });
}

void ApplicationDelegate::openNewDocumentIfNeeded()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    step("openNewDocumentIfNeeded");
    if (!m_vanteloDocumentController || !m_vanteloDocumentController->documents().isEmpty())
        return;
    const auto opened = m_vanteloDocumentController->openUntitledDocumentAndDisplay(true);
    if (opened)
        m_launchUntitledDocument = *opened;
    else
        KVRLogController::logMessage(
            QStringLiteral("Start-up: no untitled playlist (%1)").arg(opened.error().description()), 2, false);
}

void ApplicationDelegate::openFiles(const QList<QUrl> &files)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    bool openedAny = false;
    // The File menu's road: an open file comes forward, a file that cannot
    // be read is refused with an alert, and each file opened is a recent one.
    for (const QUrl &file : files) {
        if (DocumentCommands::shared().openURL(file))
            openedAny = true;
        else
            KVRLogController::logMessage(QStringLiteral("Couldn\u2019t open %1").arg(file.toLocalFile()), 1, false);
    }
    // A program started through the bus to open a file may have made its
    // launch's untitled playlist before the file arrived: an untouched one
    // gives way to the file.
    const auto untitled = m_launchUntitledDocument.lock();
    m_launchUntitledDocument.reset();
    if (openedAny && untitled && !untitled->isDocumentEdited() && untitled->fileURL().isEmpty()
        && m_vanteloDocumentController->documents().contains(untitled))
        untitled->close();
}

void ApplicationDelegate::activate()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (const auto front = frontWindowController()) {
        front->showWindow();
        return;
    }
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
}
