// The players of ApplicationDelegate, what happens when their output appears,
// resume playback, the playlist and scheduling commands and the scheduler's
// callbacks (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/devices/KVRDevice.h"
#include "app/LogWindow.h"
#include "app/PlayerFactory.h"
#include "app/PreferencesWindowController.h"
#include "app/ResumePlaybackCache.h"
#include "app/VanteloDocumentController.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"
#include "platform/Document.h"
#include "platform/NotificationCenter.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "playlist/Schedule.h"
#include "playlist/Scheduler.h"
#include "ui/ClipInspectorWindowControllerInterface.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <cmath>

namespace {

// Holds an array of settings maps, one per player. buildVideoPlayersArray takes an empty or absent
// array as a first start.
const QString kPlayersKey = QStringLiteral("newV3Players");
const QString kEnableTorvexaPlayoutEngineKey = QStringLiteral("enableTorvexaPlayoutEngine");
const QString kEnableSchedulingKey = QStringLiteral("Enable Scheduling");
const QString kScheduleFilePathKey = QStringLiteral("ScheduleFilePath");
// Kept in the positive sense, while m_jogShuttleIsHidden is the negative one: the value has to be
// inverted between the two.
const QString kShowJogShuttleKey = QStringLiteral("ShowJogShuttle");

void storeBool(const QString &key, bool value)
{
    // Each value is followed by synchronize, so callers have no second step to remember.
    // openSchedule writes its path without this helper because the value is a string.
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(key, value);
    defaults.synchronize();
}

// A critical alert with one "OK" button, after the system beep.
void beepAndAlert(const QString &title, const QString &message)
{
    QApplication::beep();
    platform::Alert(title, message, {QStringLiteral("OK")}, 0).runModal();
}

} // namespace

// --- Menus ----------------------------------------------------------------------

void ApplicationDelegate::buildPlaybackAndScheduleMenus()
{
    // Expects m_menuBar to exist already. In both menus the triggered connection does the work;
    // the string put in setData only labels the action and calls nothing by itself, so renaming a
    // slot means changing the connection.
    QMenu *playback = m_menuBar->addMenu(QStringLiteral("Playback"));
    QAction *findNext = playback->addAction(QStringLiteral("Find Next"));
    findNext->setData(QStringLiteral("findNextClip:"));
    findNext->setShortcut(QKeySequence::FindNext);
    connect(findNext, &QAction::triggered, this, &ApplicationDelegate::findNextClip);
    QAction *findPrevious = playback->addAction(QStringLiteral("Find Previous"));
    findPrevious->setData(QStringLiteral("findPreviousClip:"));
    findPrevious->setShortcut(QKeySequence::FindPrevious);
    connect(findPrevious, &QAction::triggered, this, &ApplicationDelegate::findPreviousClip);
    QAction *now = playback->addAction(QStringLiteral("Now Playing"));
    now->setData(QStringLiteral("nowPlaying:"));
    connect(now, &QAction::triggered, this, &ApplicationDelegate::nowPlaying);
    playback->addSeparator();
    // This action is kept in a member because its title changes later: setJogShuttleMenuTitle
    // swaps it between the show and hide wording. The title given here is only the starting one.
    m_showHideJogShuttleMenuItem = playback->addAction(kShowJogShuttleTitle);
    m_showHideJogShuttleMenuItem->setData(QStringLiteral("showHideJogShuttleForAll:"));
    connect(m_showHideJogShuttleMenuItem, &QAction::triggered, this, &ApplicationDelegate::showHideJogShuttleForAll);

    QMenu *schedule = m_menuBar->addMenu(QStringLiteral("Schedule"));
    QAction *show = schedule->addAction(QStringLiteral("Show Schedule"));
    show->setData(QStringLiteral("showSchedule:"));
    connect(show, &QAction::triggered, this, &ApplicationDelegate::showSchedule);
    // Also kept in a member: selectedOutputDeviceDidAppear and schedulerStatusDidChange rewrite
    // the title, and both test the pointer, so they may run before this menu is built.
    m_enableSchedulingMenuItem = schedule->addAction(kEnableSchedulingTitle);
    m_enableSchedulingMenuItem->setData(QStringLiteral("enableDisableScheduling:"));
    connect(m_enableSchedulingMenuItem, &QAction::triggered, this, &ApplicationDelegate::enableDisableScheduling);
    schedule->addSeparator();
    QAction *open = schedule->addAction(QStringLiteral("Open Schedule..."));
    open->setData(QStringLiteral("openSchedule:"));
    connect(open, &QAction::triggered, this, &ApplicationDelegate::openSchedule);
    QAction *reload = schedule->addAction(QStringLiteral("Reload Schedule"));
    reload->setData(QStringLiteral("reloadSchedule:"));
    connect(reload, &QAction::triggered, this, &ApplicationDelegate::reloadScheduleCommand);
}

// --- Players ----------------------------------------------------------------------

void ApplicationDelegate::buildVideoPlayersArray()
{
    // Makes one player per stored settings map, or a single default player when nothing is stored.
    // Players are added to the list, which is not cleared first, so a second call would add to
    // those already there.
    DISPATCH_ASSERT_MAIN_QUEUE();
    step("buildVideoPlayersArray");
    PlayerFactory *factory = m_configuration.playerFactory.get();
    if (!factory) {
        KVRLogController::logMessage(QStringLiteral("Start-up: no players in this program"), 2, false);
        return;
    }
    platform::Defaults &defaults = platform::Defaults::standard();
    const QVariantList stored = defaults.arrayForKey(kPlayersKey);
    // Asked once, before the first player is made, so the user meets at most one warning however
    // many players are stored.
    const bool compatible = checkForHardwareCompatibilityAndWarnTheUser();
    // The flag has to be tested here as well: the check also answers true when the engine is not
    // wanted. With the flag off on unfit hardware, compatible is true and only the flag's own term
    // keeps the engine off.
    const bool enableTORVEXAPlayout = defaults.boolForKey(kEnableTorvexaPlayoutEngineKey) && compatible;

    // A player's engine makes this object the technical log's delegate
    // (logDelegate), so that shown messages reach the log window.
    auto append = [this](const std::shared_ptr<PlaybackController> &player) {
        // The player joins the list before the notification goes out, so an observer that reads
        // the list finds it there. Three stored players give three notifications, one after each
        // addition.
        m_devicePlaybackControllers.append(player);
        platform::NotificationCenter::defaultCenter().post(kPlayersArrayDidChangeNotification, nullptr);
    };

    if (!stored.isEmpty()) {
        for (const QVariant &settings : stored)
            append(factory->makePlayer(settings.toMap(), enableTORVEXAPlayout));
        return;
    }

    // First start: the last output of the application's own kind.
    const std::shared_ptr<PlaybackController> player = factory->makePlayer({}, enableTORVEXAPlayout);
    // The loop has no break, so each matching output replaces the previous choice: with matches at
    // positions 0 and 2, the player ends on the one at 2. Null entries are skipped.
    const KVRDeviceOutputList outputs = factory->availableDeviceOutputs();
    for (const auto &output : outputs) {
        if (output && output->deviceType() == KVRDeviceTypeVNTV)
            player->selectOutputDevice(output);
    }
    // The alert is modal and runs before the append, so the player is not yet in the list while
    // the message is open. The player is added afterwards even when no device was found.
    if (outputs.isEmpty())
        beepAndAlert(QStringLiteral("No device found !"),
                     QStringLiteral("Please make sure at least one video device is connected and turned on."));
    append(player);
    // The next start builds from what is stored.
    if (m_preferencesWindowController)
        m_preferencesWindowController->saveVideoPlayerToUserDefaults();
}

// Answers false only when the engine is wanted and cannot be had. Flag off gives true whatever the
// hardware; flag on with fitting hardware gives true; flag on with unfit hardware logs, warns and
// gives false; flag on without a factory gives false with no warning.
bool ApplicationDelegate::checkForHardwareCompatibilityAndWarnTheUser()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const bool wanted = platform::Defaults::standard().boolForKey(kEnableTorvexaPlayoutEngineKey);
    // Without players nothing can be asked of the hardware: never a yes.
    if (!m_configuration.playerFactory)
        return !wanted;
    // Filled by the factory through the pointer, then used in both the log line and the alert so
    // that the two name the same cause.
    QString reason;
    const bool compatible = m_configuration.playerFactory->isHardwareConfigurationCompatibleWithTORVEXAEngine(&reason);
    if (compatible || !wanted)
        return true;
    KVRLogController::logMessage(QStringLiteral("Unsupported hardware configuration error (%1)!").arg(reason), 2, true);
    platform::Alert(QStringLiteral("Warning!"),
                    QStringLiteral("Your hardware configuration is not supported by the TORVEXA resize and graphics "
                                   "option (%1).")
                        .arg(reason),
                    {QStringLiteral("OK")}, 0)
        .runModal();
    return false;
}

void ApplicationDelegate::updateVideoPlayers()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // as_const keeps the range-for from detaching the Qt container, which would copy the list just
    // to read it.
    for (const auto &player : std::as_const(m_devicePlaybackControllers))
        player->updateSettings();
}

void ApplicationDelegate::updateVideoPlayerDescriptionInLogWindow()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Without a player the label keeps its last text; it is not cleared here.
    if (PlaybackController *player = videoPlayer())
        m_logWindow->playerDescriptionLabel()->setText(player->playerFormatDescription());
}

void ApplicationDelegate::updateVideoPlayerDescription()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The description is pushed to three places: the log window, each open playlist window and the
    // scheduler. A new view that shows the player's format has to be added here to stay current.
    updateVideoPlayerDescriptionInLogWindow();
    for (const auto &window : openPlaylistWindowControllers())
        window->videoPlayerSettingsDidChange();
    if (m_scheduler)
        m_scheduler->updateVideoPlayerDescription();
}

void ApplicationDelegate::checkForMissingClipsOnAllDocuments()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A void pointer carries no type, so the cast fixes which base's address is handed over. With
    // several bases that address can differ from this, and a receiver comparing or casting back
    // needs the same one.
    const void *sender = static_cast<const ApplicationDelegateServices *>(this);
    for (const auto &window : openPlaylistWindowControllers())
        window->checkForMissingClips(sender);
}

void ApplicationDelegate::playerSettingsDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Open playlists are checked for missing clips first, then the descriptions are refreshed, and
    // the clip inspector is updated last, if it has been made.
    checkForMissingClipsOnAllDocuments();
    updateVideoPlayerDescription();
    if (m_clipInspectorWindowController)
        m_clipInspectorWindowController->updateContents();
}

QString ApplicationDelegate::formattedNumber(double number) const
{
    // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The value is
    // whole by the time the locale formats it, and zero decimals drop nothing.
    return m_memoryUsageLocale.toString(std::round(number), 'f', 0);
}

// --- Output appearance and resume playback ---------------------------------------------

void ApplicationDelegate::selectedOutputDeviceDidAppear()
{
    // Takes one of two roads, never both: with scheduling off in the defaults, interrupted
    // playback is resumed; with it on, the scheduler is started and nothing is resumed.
    DISPATCH_ASSERT_MAIN_QUEUE();
    platform::Defaults &defaults = platform::Defaults::standard();
    if (!defaults.boolForKey(kEnableSchedulingKey)) {
        resumePlayback();
        return;
    }
    // The path goes in before setIsEnabled(true) below, so the scheduler already has its file path
    // when it is switched on.
    if (m_scheduler)
        m_scheduler->setScheduleFilePath(defaults.stringForKey(kScheduleFilePathKey));
    writeStringToAsRunLog(QStringLiteral("SCHEDULER ENABLED"), QString(), false, false);
    KVRLogController::logMessage(QStringLiteral("Enabling Scheduler"), 2, false);
    if (m_scheduler)
        m_scheduler->setIsEnabled(true);
    if (m_enableSchedulingMenuItem)
        m_enableSchedulingMenuItem->setText(kDisableSchedulingTitle);
}

void ApplicationDelegate::selectedOutputDeviceWillDisappearWhilePlaying()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_resumePlaybackCache)
        m_resumePlaybackCache->keepInterruptedPlayback();
}

void ApplicationDelegate::resumePlayback()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_resumePlaybackCache || !m_vanteloDocumentController)
        return;
    // The handler captures nothing, so it stays valid without depending on this object's lifetime.
    // The error's description becomes the alert's title and the message is left empty.
    m_resumePlaybackCache->resumePlayback(*m_vanteloDocumentController, [](const platform::Error &error) {
        platform::Alert(error.description(), QString(), {QStringLiteral("OK")}, 0).runModal();
    });
}

// --- Commands on the front playlist window ------------------------------------------------

std::shared_ptr<PlaylistWindowControllerInterface> ApplicationDelegate::frontPlaylistWindowController() const
{
    // The cast gives null when the front window is of another kind or there is none. The commands
    // below test for that and then do nothing.
    return std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(frontWindowController());
}

QList<std::shared_ptr<PlaylistWindowControllerInterface>> ApplicationDelegate::openPlaylistWindowControllers() const
{
    // The list holds shared pointers, so each window stays alive while a caller loops over it,
    // even if a call closes a document. Documents that are not playlists, or have no window, are
    // left out.
    QList<std::shared_ptr<PlaylistWindowControllerInterface>> windows;
    if (!m_vanteloDocumentController)
        return windows;
    for (const auto &document : m_vanteloDocumentController->documents()) {
        const auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(document);
        if (!playlist)
            continue;
        if (const auto window = playlist->playlistWindowController())
            windows.append(window);
    }
    return windows;
}

void ApplicationDelegate::findNextClip()
{
    if (const auto window = frontPlaylistWindowController())
        window->findNextClip();
}

void ApplicationDelegate::findPreviousClip()
{
    if (const auto window = frontPlaylistWindowController())
        window->findPreviousClip();
}

void ApplicationDelegate::nowPlaying()
{
    // The same cast as in checkForMissingClipsOnAllDocuments: the window receives the services
    // base as the sender.
    if (const auto window = frontPlaylistWindowController())
        window->now(static_cast<const ApplicationDelegateServices *>(this));
}

void ApplicationDelegate::setJogShuttleMenuTitle(bool jogShuttleIsHidden)
{
    // The title names what the next click will do, not the present state: hidden gives the show
    // title, visible the hide title.
    if (m_showHideJogShuttleMenuItem)
        m_showHideJogShuttleMenuItem->setText(jogShuttleIsHidden ? kShowJogShuttleTitle : kHideJogShuttleTitle);
}

void ApplicationDelegate::showHideJogShuttleForAll()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Read once before the loop, so every playlist window is driven the same way whatever its own
    // state, and windows that had drifted apart agree again.
    const bool wasHidden = m_jogShuttleIsHidden;
    if (m_vanteloDocumentController) {
        for (const auto &document : m_vanteloDocumentController->documents()) {
            const auto controllers = document->windowControllers();
            // Only a document's first window controller is considered; a document with none, or
            // whose first is of another kind, is passed over.
            const auto window = controllers.isEmpty()
                                    ? nullptr
                                    : std::dynamic_pointer_cast<PlaylistWindowControllerInterface>(controllers.first());
            if (!window)
                continue;
            if (wasHidden)
                window->showJogShuttle();
            else
                window->hideJogShuttle();
        }
    }
    setJogShuttleMenuTitle(!wasHidden);
    m_jogShuttleIsHidden = !wasHidden;
    // The member already has its new value here. Starting hidden, the windows show their controls,
    // the member becomes false and true is stored; the next click stores false.
    storeBool(kShowJogShuttleKey, !m_jogShuttleIsHidden);
}

// --- Scheduling commands ---------------------------------------------------------------------

void ApplicationDelegate::showSchedule()
{
    if (m_scheduler)
        m_scheduler->showWindow();
}

void ApplicationDelegate::enableDisableScheduling()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_scheduler)
        return;
    // Toggles on the scheduler's own state, not on the menu title or the stored value. The title
    // is not touched here: schedulerStatusDidChange sets it from the status reported.
    const bool enable = !m_scheduler->isEnabled();
    storeBool(kEnableSchedulingKey, enable);
    m_scheduler->setIsEnabled(enable);
}

void ApplicationDelegate::openSchedule()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A chooser set in the configuration replaces the file dialog altogether. Either way an empty
    // path means nothing was chosen, and the current schedule is left alone.
    const QString path = m_configuration.chooseScheduleFile
                             ? m_configuration.chooseScheduleFile()
                             : QFileDialog::getOpenFileName(m_logWindow.get(), QStringLiteral("Open Schedule"), QString(),
                                                            QStringLiteral("Schedule (*.txt)"));
    if (path.isEmpty() || !m_scheduler)
        return;
    platform::Defaults &defaults = platform::Defaults::standard();
    // Stored so that selectedOutputDeviceDidAppear can hand the same file to the scheduler at a
    // later start.
    defaults.setValue(kScheduleFilePathKey, path);
    // The path must be set before loadSchedule, which takes no argument of its own. Opening a
    // schedule does not enable scheduling.
    m_scheduler->setScheduleFilePath(path);
    m_scheduler->loadSchedule();
    showSchedule();
}

void ApplicationDelegate::reloadScheduleCommand()
{
    reloadSchedule();
}

// --- Scheduler_Delegate ----------------------------------------------------------------------

void ApplicationDelegate::schedulerStatusDidChange(int32_t status)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Starting up already counts as on, so the menu offers to disable scheduling before the
    // scheduler is fully running. Any other status takes the else branch.
    if (status == Scheduler::StatusStartingUp || status == Scheduler::StatusRunning) {
        if (m_enableSchedulingMenuItem)
            m_enableSchedulingMenuItem->setText(kDisableSchedulingTitle);
    } else {
        if (m_enableSchedulingMenuItem)
            m_enableSchedulingMenuItem->setText(kEnableSchedulingTitle);
        // Once scheduling is off, every open playlist is released from the scheduler's use; a
        // playlist left marked would still count as the scheduler's.
        if (m_vanteloDocumentController) {
            for (const auto &document : m_vanteloDocumentController->documents()) {
                if (const auto playlist = std::dynamic_pointer_cast<PlaylistDocument>(document))
                    playlist->setIsUsedByTheScheduler(false);
            }
        }
    }
    // Stored from isEnabled, not from the status, so the next start follows the switch itself.
    // Without a scheduler the stored value is false.
    storeBool(kEnableSchedulingKey, m_scheduler && m_scheduler->isEnabled());
}

void ApplicationDelegate::schedulerItemDidChange(const std::shared_ptr<ScheduleItem> &)
{
}

void ApplicationDelegate::schedulerError(const platform::Error &error)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QString message = error.description();
    // A missing key yields an invalid QVariant, whose text is empty, so the message then gets no
    // trailing space. Description "A" with suggestion "B" reads "A B".
    const QString recovery = error.information().value(Schedule::kRecoverySuggestionKey).toString();
    if (!recovery.isEmpty())
        message += QLatin1Char(' ') + recovery;
    KVRLogController::logMessage(message, 0, true);
}
