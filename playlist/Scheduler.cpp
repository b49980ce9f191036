/*
 * Runs a schedule of playlists against the clock and against what the player reports. Enabling
 * reads a schedule or takes the one in memory; startSchedule then picks the line to play at a
 * point shortly ahead, and a repeating main-queue timer opens, starts, cues and closes playlists
 * as their times come. A start or cue is noted with a deadline, and while it is pending it holds
 * back part or all of the tick. The notification that a playlist went on air moves the current
 * line forward and picks the next ones, so m_currentItem must be set before those are searched.
 */
#include "playlist/Scheduler.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "playlist/PlaybackController.h"
#include "playlist/AsRunLogService.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Schedule.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler_Delegate.h"
#include "playlist/Scheduler_Requester.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/DocumentController.h"
#include "platform/RegularFile.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "playlist/ScheduleWindowControllerInterface.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>

Q_LOGGING_CATEGORY(lcScheduler, "vantelo.playlist.scheduler")

namespace {

// These strings are the contract with whoever posts them. The scheduler observes all three, and it
// posts the first one itself when it releases a playlist from hold.
const QString kDidStartNotification = QStringLiteral("playlistDocumentDidStart");
const QString kDidEndNotification = QStringLiteral("playlistDocumentDidEnd");
const QString kUserDidStopNotification = QStringLiteral("userDidStopAPlaylistUsedByTheScheduler");

// The static is local to the function, so it is constructed on first use and a factory can be
// installed during static initialisation. It is returned by reference because
// setWindowControllerFactory assigns through it.
Scheduler::WindowControllerFactory &windowControllerFactory()
{
    static Scheduler::WindowControllerFactory factory;
    return factory;
}

// Null when no playback services exist, so callers must check the result before asking for a
// status.
PlaybackController *videoPlayer()
{
    PlaybackServices *services = PlaybackServices::shared();
    return services ? services->videoPlayer() : nullptr;
}

void writeToAsRunLog(const QString &text, const QString &documentName, bool isProblem, bool show)
{
    if (AsRunLogService *services = AsRunLogService::shared()) {
        services->writeStringToAsRunLog(text, documentName, isProblem, show);
        return;
    }
    // No as-run log in this program: the event still reaches the technical log.
    KVRLogController::logMessage(text, documentName, isProblem ? 1 : 2, show);
}

// Null if any link is absent: the line, its document or the document's window. Callers read null
// as "this line cannot be played or measured now".
std::shared_ptr<PlaylistWindowControllerInterface> windowOf(const std::shared_ptr<ScheduleItem> &item)
{
    const std::shared_ptr<PlaylistDocument> document = item ? item->playlistDocument() : nullptr;
    return document ? document->playlistWindowController() : nullptr;
}

// Compares addresses, not paths: two documents of the same file are different here. A null
// document matches nothing; without that check it would match every line that has no document
// open.
bool holdsDocument(const std::shared_ptr<ScheduleItem> &item, const PlaylistDocument *document)
{
    return item && document && item->playlistDocument().get() == document;
}

QString descriptionOf(const std::shared_ptr<ScheduleItem> &item)
{
    return item ? item->description() : QStringLiteral("(null)");
}

} // namespace

QString Scheduler::statusDescription(int32_t status)
{
    switch (status) {
    case StatusStopped: return QStringLiteral("Stopped");
    case StatusStartingUp: return QStringLiteral("Starting Up");
    case StatusRunning: return QStringLiteral("Running");
    case StatusError: return QStringLiteral("Error");
    default: return QStringLiteral("Undefined");
    }
}

void Scheduler::setWindowControllerFactory(WindowControllerFactory factory)
{
    windowControllerFactory() = std::move(factory);
}

Scheduler::Scheduler() = default;

Scheduler::~Scheduler()
{
    // Disabling first tells the delegate and the window that the status is Stopped, while both can
    // still be told. The steps after it also cover a scheduler that is already disabled.
    if (m_isEnabled)
        setIsEnabled(false);
    stopTheTimer();
    // Disabling does not touch the hold timer, so it has to be cancelled here on its own.
    cancelHoldRelease();
    stopObservingNotifications();
    // Loads still running report to nobody.
    if (m_schedule)
        m_schedule->setDelegate(nullptr);
    if (m_scheduleBeingLoaded)
        m_scheduleBeingLoaded->setDelegate(nullptr);
}

// --- Fields ----------------------------------------------------------------------

void Scheduler::setStatus(int32_t status)
{
    if (status == m_status)
        return;
    // Stored before anyone is told, so a listener that asks for the status from inside the call
    // gets the new one.
    m_status = status;
    if (m_delegate)
        m_delegate->schedulerStatusDidChange(status);
    if (m_windowController)
        m_windowController->schedulerStatusDidChange(status);
}

void Scheduler::setNextItem(const std::shared_ptr<ScheduleItem> &item)
{
    // Each change made through here leaves a line in the technical log, including a change to
    // null. Code that resets m_nextItem directly leaves none.
    KVRLogController::logMessage(QStringLiteral("Scheduler: the next item has been set to: %1").arg(descriptionOf(item)),
                                 2, false);
    m_nextItem = item;
}

void Scheduler::setNextTimedItem(const std::shared_ptr<ScheduleItem> &item)
{
    KVRLogController::logMessage(
        QStringLiteral("Scheduler: the next timed item has been set to: %1").arg(descriptionOf(item)), 2, false);
    m_nextTimedItem = item;
}

// --- Enabling and disabling --------------------------------------------------------

void Scheduler::setIsEnabled(bool enabled)
{
    if (enabled == m_isEnabled)
        return;

    // Disabling forgets the position in the schedule but keeps m_schedule, so enabling again can
    // start it without reading the file. Nothing here stops the player or closes a document: what
    // is on air plays on.
    if (!enabled) {
        KVRLogController::logMessage(QStringLiteral("Scheduler: manually disabled"), 2, false);
        m_isEnabled = false;
        stopTheTimer();
        m_nextItem.reset();
        m_nextTimedItem.reset();
        m_currentItem.reset();
        // A start under way belongs to the schedule that is no longer run.
        endStarting();
        stopObservingNotifications();
        setStatus(StatusStopped);
        return;
    }

    // Set before the rest because startSchedule, called further down, may find the schedule
    // elapsed and call setIsEnabled(false). That call would return at the top if the flag were not
    // already true.
    m_isEnabled = true;
    m_nextItem.reset();
    m_nextTimedItem.reset();
    m_currentItem.reset();

    // Taken before a load is begun below, because it decides at the end whether the schedule is
    // started here. Lines in memory are used as they are; otherwise the file at the known path is
    // read, or the one named in the defaults if no path is set.
    const bool wasLoaded = m_schedule && m_schedule->hasItems();
    if (!wasLoaded) {
        if (!m_scheduleFilePath.isEmpty()) {
            if (m_schedule)
                m_schedule->setDelegate(nullptr);
            // The schedule being read becomes m_schedule at once, unlike in loadSchedule, where
            // the old one stays in force. The old one's delegate is cleared first, so a late
            // result of it cannot replace the new one.
            m_schedule = Schedule::scheduleWithContentsOfFileAtPath(m_scheduleFilePath, this);
            setStatus(StatusStartingUp);
        } else {
            m_scheduleFilePath = platform::Defaults::standard().stringForKey(QStringLiteral("ScheduleFilePath"));
            loadSchedule();
        }
    }

    observeNotifications();

    if (!m_windowController) {
        if (makeWindowControllerIfNeeded())
            m_windowController->showWindow();
    }

    if (m_schedule && m_schedule->startDateTime().isValid()) {
        setStatus(StatusStartingUp);
        // Only a schedule that was already in memory is started here. One that has just been
        // requested is started by scheduleDidLoad, and starting it here too would run
        // startSchedule twice.
        if (wasLoaded) {
            if (m_windowController)
                m_windowController->scheduleDidChange(m_schedule);
            startSchedule();
        }
    }
}

void Scheduler::observeNotifications()
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // The token tests make a repeated call harmless. A second observer would handle each start
    // twice and write two as-run lines for it. The handlers capture a bare this, so they must be
    // removed before the scheduler goes, which the destructor does.
    if (!m_didStartToken.isValid()) {
        m_didStartToken = center.addObserver(kDidStartNotification, nullptr, [this](const platform::Notification &n) {
            playlistDocumentDidStart(n.objectAs<PlaylistDocument>());
        });
    }
    if (!m_didEndToken.isValid()) {
        m_didEndToken = center.addObserver(kDidEndNotification, nullptr, [this](const platform::Notification &n) {
            playlistDocumentDidEnd(n.objectAs<PlaylistDocument>());
        });
    }
    if (!m_userDidStopToken.isValid()) {
        m_userDidStopToken = center.addObserver(kUserDidStopNotification, nullptr, [this](const platform::Notification &n) {
            userDidStopAPlaylistUsedByTheScheduler(n.objectAs<PlaylistDocument>());
        });
    }
}

void Scheduler::stopObservingNotifications()
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(m_didStartToken);
    center.removeObserver(m_didEndToken);
    center.removeObserver(m_userDidStopToken);
}

// --- Control -------------------------------------------------------------------------

void Scheduler::loadSchedule()
{
    // One load at a time: a request made during a load is dropped, not queued. The flag falls
    // again in scheduleDidLoad or scheduleError.
    if (m_isLoadingASchedule)
        return;
    if (m_scheduleBeingLoaded)
        m_scheduleBeingLoaded->setDelegate(nullptr);
    m_scheduleBeingLoaded.reset();
    m_isLoadingASchedule = true;
    // The schedule in force is not touched: it keeps running until scheduleDidLoad swaps it, and
    // it stays if the load fails.
    m_scheduleBeingLoaded = Schedule::scheduleWithContentsOfFileAtPath(m_scheduleFilePath, this);
}

std::shared_ptr<ScheduleWindowControllerInterface> Scheduler::makeWindowControllerIfNeeded()
{
    if (m_windowController)
        return m_windowController;
    // If there is no factory or it returns null, m_windowController stays null and the next call
    // tries again. Scheduling itself does not depend on the window, which is tested before each
    // use.
    const WindowControllerFactory &factory = windowControllerFactory();
    m_windowController = factory ? factory() : nullptr;
    if (m_windowController)
        m_windowController->setScheduler(this);
    else
        qCWarning(lcScheduler) << "no schedule window could be made";
    return m_windowController;
}

void Scheduler::showWindow()
{
    if (makeWindowControllerIfNeeded())
        m_windowController->showWindow();
}

QList<std::shared_ptr<ScheduleItem>> Scheduler::items() const
{
    // The list is returned by value, so a loop over it keeps its own lines even if the schedule is
    // replaced meanwhile.
    return m_schedule ? m_schedule->items() : QList<std::shared_ptr<ScheduleItem>>();
}

void Scheduler::updateVideoPlayerDescription()
{
    if (m_windowController)
        m_windowController->updateVideoPlayerDescription();
}

void Scheduler::documentWillClose(const PlaylistDocument *document)
{
    if (!document)
        return;
    // A closed playlist can no longer go on air: a start or cue of it, or a
    // cue behind it, is over.
    if (m_starting != Starting::Nothing &&
        (holdsDocument(m_startingItem, document) ||
         (m_starting == Starting::Cue && holdsDocument(m_currentItem, document))))
        endStarting();
    // Lines of the document are no longer open: the timer opens them again
    // when their time comes, rather than start or cue a window that is gone.
    for (const auto &item : items()) {
        // The loop does not stop at the first match, because a document found already open can be
        // given to more than one line.
        if (holdsDocument(item, document)) {
            item->setPlaylistDocument(nullptr);
            item->setIsOpen(false);
        }
    }
}

// --- Schedule loading ------------------------------------------------------------------

void Scheduler::scheduleDidLoad(const std::shared_ptr<Schedule> &schedule)
{
    // The window is told while m_schedule is still the old schedule, and told again once it is the
    // new one. Swapping the schedule before this call would hand it the wrong one.
    if (m_windowController)
        m_windowController->scheduleWillChange(m_schedule);
    // startTheTimer does nothing while a timer exists, so the old one has to go for the new
    // schedule to begin with a fresh first interval.
    if (m_isEnabled)
        stopTheTimer();
    m_schedule = schedule;
    m_scheduleBeingLoaded.reset();
    if (m_windowController)
        m_windowController->scheduleDidChange(m_schedule);
    if (m_isEnabled)
        startSchedule();
    // Lowered last, so a loadSchedule called from within the steps above, for instance by the
    // window, is ignored.
    m_isLoadingASchedule = false;
}

void Scheduler::scheduleError(const std::shared_ptr<Schedule> &schedule, const platform::Error &error)
{
    // The alert is modal: the code below runs once the operator has answered it. startSchedule
    // also calls this method to report an elapsed schedule.
    platform::Alert(error.description(), error.information().value(Schedule::kRecoverySuggestionKey).toString(),
                    {QStringLiteral("OK")}, 0)
        .runModal();
    // Only the failure of the load under way ends it. A report about another schedule, such as the
    // elapsed one in force, shows the alert and leaves the loading state alone.
    if (schedule && schedule == m_scheduleBeingLoaded) {
        m_scheduleBeingLoaded.reset();
        m_isLoadingASchedule = false;
    }
}

// --- Starting the schedule ---------------------------------------------------------------

void Scheduler::startSchedule()
{
    // The start is planned a little ahead so that the playlist can be opened and cued before it
    // must be on air. The line and the offset are looked up for this moment, not for the present
    // one.
    const QDateTime startPoint = platform::Clock::now().addSecs(kStartDelayInSeconds);
    KVRLogController::logMessage(QStringLiteral("Scheduler: the schedule has been (re)loaded."), 2, false);

    double offset = 0;
    const std::shared_ptr<ScheduleItem> enclosing = m_schedule ? m_schedule->itemEnclosingDateTime(startPoint, &offset) : nullptr;
    if (!enclosing)
        offset = 0;
    std::shared_ptr<ScheduleItem> chosen = enclosing;

    PlaybackController *player = videoPlayer();
    const bool playing = player && player->status() == KVREnginePlaybackStatusPlaying;
    // Three cases follow: the player plays and a line covers the start point, so that line is
    // adopted; the player does not play and a line covers it, so that line is opened and started;
    // or no line covers it, whether or not something plays.
    if (playing && enclosing) {
        // Adopt what plays: the line on air is the one the schedule covers now.
        m_currentItem = enclosing;
        const std::shared_ptr<PlaylistItem> playingItem = player->currentlyPlayingItem();
        const std::shared_ptr<PlaylistDocument> document = playingItem ? playingItem->document() : nullptr;
        enclosing->setPlaylistDocument(document);
        if (document) {
            enclosing->setIsOpen(true);
            enclosing->setIsPlaying(true);
        }
        // A next line that is already open may be cued behind the player, so it is kept. Otherwise
        // both next lines are searched from m_currentItem, which is why that was set first.
        if (!(m_nextItem && m_nextItem->isOpen())) {
            updateNextTimedItem();
            updateNextItem();
        }
    } else if (enclosing && !playing) {
        bool started = false;
        if (openScheduleItem(enclosing, true)) {
            // The last argument asks for a start on hold: the playlist is prepared at the offset,
            // and the timer set below releases it. The next lines are not chosen here after a good
            // start; playlistDocumentDidStart does that when the release is announced.
            if (startScheduleItem(enclosing, offset, true)) {
                started = true;
                // Released on air exactly at the start point.
                cancelHoldRelease();
                m_holdReleaseTimer = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
                // A handler already queued when the scheduler is destroyed finds this pointer
                // expired and returns before it uses this.
                const std::weak_ptr<int> alive = m_lifetime;
                m_holdReleaseTimer->setEventHandler([this, alive, enclosing] {
                    if (!alive.lock())
                        return;
                    startItemOnHoldAtPreciseTime(enclosing);
                });
                // Opening and cueing took time, so only what is left is waited for. With a start
                // point of 12:00:10.000 and the cue ready at 12:00:07.400 the delay is 2600 ms;
                // ready at 12:00:11.000, it would be -1000 ms and becomes 0, a release at once.
                const qint64 delay = std::max<qint64>(0, platform::Clock::now().msecsTo(startPoint));
                m_holdReleaseTimer->setTimer(std::chrono::milliseconds(delay), std::chrono::nanoseconds(0),
                                             std::chrono::nanoseconds(0));
                m_holdReleaseTimer->resume();
            }
            // Set as soon as the line is open, even if its start failed. If it could not be
            // opened, m_currentItem stays as it was.
            m_currentItem = enclosing;
        }
        // Nothing will report this line on air: the schedule goes on with
        // the next timed line rather than wait for good.
        if (!started) {
            if (const std::shared_ptr<ScheduleItem> following = validTimedItemAfter(enclosing)) {
                setNextTimedItem(following);
                setNextItem(following);
            }
        }
    } else {
        // Nothing covers the start point (or what plays is not the
        // schedule's): wait for the next timed line.
        const std::shared_ptr<ScheduleItem> first = m_schedule ? m_schedule->firstTimedItemAfterDateTime(startPoint) : nullptr;
        // No line covers the start point and none with a time follows it, so there is nothing to
        // run: the operator is told and the scheduler switches itself off.
        if (!first) {
            KVRLogController::logMessage(QStringLiteral("Scheduler: the schedule file is already elapsed."), 0, true);
            const platform::Error error(
                Schedule::kErrorDomain, Schedule::kErrorCode, QStringLiteral("Scheduler Error!"),
                {{Schedule::kRecoverySuggestionKey,
                  QStringLiteral("The schedule file is already elapsed. Please check that the schedule file contains "
                                 "future events and try again.")},
                 {Schedule::kFilePathKey, m_schedule ? m_schedule->scheduleFilePath() : m_scheduleFilePath}});
            scheduleError(m_schedule, error);
            m_currentItem.reset();
            m_nextItem.reset();
            m_nextTimedItem.reset();
            setIsEnabled(false);
            if (m_windowController)
                m_windowController->currentScheduleItemDidChange(nullptr);
            // Leaves before the status is set to Running below, which would overwrite the Stopped
            // that disabling has just set.
            return;
        }
        // Used only for the log line at the end. This line is not current yet: it opens and starts
        // from the timer when its time comes.
        chosen = first;
        m_currentItem.reset();
        setNextTimedItem(first);
        setNextItem(first);
    }

    if (m_nextItem || m_currentItem)
        startTheTimer();
    if (m_windowController)
        m_windowController->scheduleDidChange(m_schedule);
    // From here on the player's questions are answered: startSearchingForNextPlaylistItem and
    // nextPlaylistItem refuse in any other status.
    setStatus(StatusRunning);
    if (m_windowController)
        m_windowController->currentScheduleItemDidChange(m_currentItem);
    KVRLogController::logMessage(QStringLiteral("Scheduler: we should be playing item at line %1 at offset %2")
                                     .arg(chosen ? chosen->oneBaseIndexInSchedule() : 0)
                                     .arg(offset, 0, 'f', 6),
                                 2, false);
}

void Scheduler::cancelHoldRelease()
{
    if (m_holdReleaseTimer) {
        m_holdReleaseTimer->cancel();
        m_holdReleaseTimer.reset();
    }
}

// --- The timer -----------------------------------------------------------------------------

void Scheduler::startTheTimer()
{
    // One timer at most: a second one would double the ticks, and only the last could be cancelled
    // through the field.
    if (m_schedulerTimer)
        return;
    m_schedulerTimer = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
    const std::weak_ptr<int> alive = m_lifetime;
    m_schedulerTimer->setEventHandler([this, alive] {
        if (alive.lock())
            schedulerTimerAction();
    });
    m_schedulerTimer->setTimer(kTimerFirstFire, kTimerInterval, kTimerLeeway);
    m_schedulerTimer->resume();
}

void Scheduler::stopTheTimer()
{
    if (!m_schedulerTimer)
        return;
    m_schedulerTimer->cancel();
    m_schedulerTimer.reset();
}

void Scheduler::schedulerTimerAction()
{
    // Done first, so that a start past its deadline is cleared and this same tick can go on with
    // the schedule.
    if (m_starting != Starting::Nothing)
        endStartingIfStalled();
    // A timed start under way holds everything back until it is on air.
    if (m_starting == Starting::TimedStart)
        return;

    // Read once, so every time comparison in this tick uses the same moment.
    const QDateTime now = platform::Clock::now();

    // A timed line opens 30 s before its time and starts at it, whatever
    // plays or is cued then.
    if (m_nextTimedItem && m_nextTimedItem == m_failedStartItem)
        giveUpFailedTimedItemIfOvertaken(now);
    if (m_nextTimedItem) {
        const std::shared_ptr<ScheduleItem> timed = m_nextTimedItem;
        // Positive before the time, zero or negative from then on. For a line due at 12:00:00, a
        // tick at 11:59:30 gives 30.0 and opens it. A tick at 12:00:00.250 gives -0.25 and starts
        // it, so a late tick does not miss the line.
        const double secondsToStart = now.msecsTo(timed->startDateTime()) / 1000.0;
        if (secondsToStart <= kOpenAheadInSeconds) {
            if (!timed->isOpen())
                openScheduleItem(timed, false);
            // The retry time belongs to the line that failed last; any other line starts without
            // waiting.
            const bool waitingToRetry = timed == m_failedStartItem && now < m_failedStartRetryTime;
            if (secondsToStart <= 0 && !waitingToRetry) {
                // Noted before the attempt, because a failed startScheduleItem calls endStarting.
                // In the reverse order the failed start would be noted afterwards and block the
                // ticks until its deadline. A line that could not be opened has no window, so it
                // fails the same way.
                beginStarting(Starting::TimedStart, timed, now.addSecs(kStartTimeoutInSeconds));
                startScheduleItem(timed, 0, false);
            }
        }
    }
    // A start begun above, or a cue still waiting for its turn, holds back
    // the untimed lines and the closing.
    if (m_starting != Starting::Nothing)
        return;

    // The next untimed line: opened 30 s before the end of the playlist on
    // air, cued behind it at 20 s.
    if ((!m_nextItem || !m_nextItem->isTimed()) && m_currentItem && !m_currentItem->playsWithoutEnd()) {
        // Without a window on air the remaining time is unknown, so nothing untimed is opened or
        // cued. A next line with a time is not handled here, since the clock decides about it
        // above.
        if (const std::shared_ptr<PlaylistWindowControllerInterface> window = windowOf(m_currentItem)) {
            const double remaining = window->remainingPlaylistTimeInSeconds();
            const std::shared_ptr<ScheduleItem> next = m_nextItem;
            const bool waitingToRetry = next == m_failedStartItem && now < m_failedStartRetryTime;
            if (remaining <= kOpenAheadInSeconds && next && !waitingToRetry) {
                if (!next->isOpen())
                    openScheduleItem(next, false);
                // A closed player takes no cued playlist.
                PlaybackController *player = videoPlayer();
                const bool playerOpen = player && player->status() != KVREnginePlaybackStatusClosed;
                // A cue that is refused leaves nothing noted, so the next tick simply tries again.
                // It is noted after the call, unlike a timed start, because cueScheduleItem does
                // not end a start when it fails.
                if (remaining <= kCueAheadInSeconds && playerOpen && cueScheduleItem(next)) {
                    // The cued playlist can start only when the one on air is over, so the
                    // deadline is the remaining time plus the start timeout. With 18.5 s left it
                    // lies 18.5 s plus the timeout from now; a negative remainder counts as 0.
                    beginStarting(Starting::Cue, next,
                                  now.addMSecs(qint64((std::max(0.0, remaining) + kStartTimeoutInSeconds) * 1000)));
                }
            }
        }
    }

    // Reached only on ticks with no start or cue pending, so playlists are not closed in the
    // middle of a takeover.
    closeElapsedPlaylists();
}

std::shared_ptr<ScheduleItem> Scheduler::validTimedItemAfter(const std::shared_ptr<ScheduleItem> &item) const
{
    // The first match is the nearest one only because the lines come in schedule order. The line
    // passed in must not be null; both callers have checked theirs.
    for (const auto &candidate : items()) {
        if (candidate->indexInSchedule() > item->indexInSchedule() && candidate->isValid() && candidate->isTimed())
            return candidate;
    }
    return nullptr;
}

void Scheduler::giveUpFailedTimedItemIfOvertaken(const QDateTime &now)
{
    // Tried until the following timed line is due to open; from then on that
    // line is the one to play at its time.
    const std::shared_ptr<ScheduleItem> failed = m_nextTimedItem;
    // If the failed line was due at 12:00:00 and the following one is due at 12:10:00, attempts go
    // on until 12:09:30, when the following line is due to open. With no timed line after it, the
    // failed one is not given up.
    const std::shared_ptr<ScheduleItem> following = validTimedItemAfter(failed);
    if (!following || now.msecsTo(following->startDateTime()) / 1000.0 > kOpenAheadInSeconds)
        return;
    KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist never started and is given up for the next "
                                                "timed playlist."),
                                 failed->displayName(), 1, true);
    setNextTimedItem(following);
    // The next line can be an untimed one that comes earlier; it then keeps its turn.
    if (m_nextItem == failed)
        setNextItem(following);
    closeScheduleItem(failed);
}

// --- Starts under way ------------------------------------------------------------------------

void Scheduler::beginStarting(Starting kind, const std::shared_ptr<ScheduleItem> &item, const QDateTime &deadline)
{
    // The three fields belong together: a kind other than Nothing comes with its line and
    // deadline, and endStarting clears them all. There is room for one start, so a new one
    // replaces the old.
    m_starting = kind;
    m_startingItem = item;
    m_startingDeadline = deadline;
}

void Scheduler::endStarting()
{
    m_starting = Starting::Nothing;
    m_startingItem.reset();
    m_startingDeadline = QDateTime();
}

bool Scheduler::endStartingIfStalled()
{
    // A copy, because endStarting and playlistDocumentDidStart both clear m_startingItem while the
    // line is still needed below.
    const std::shared_ptr<ScheduleItem> item = m_startingItem;
    const QString name = item ? item->displayName() : QString();
    PlaybackController *player = videoPlayer();

    // A cue is given up at once when the player is closed. A timed start is not: it is judged by
    // its deadline.
    if (m_starting == Starting::Cue && (!player || player->status() == KVREnginePlaybackStatusClosed)) {
        KVRLogController::logMessage(QStringLiteral("Scheduler: the cued playlist cannot start: the player is closed."),
                                     name, 1, false);
    } else if (platform::Clock::now() >= m_startingDeadline) {
        // A timed playlist that the player plays went on air without its
        // window saying so: take it as started rather than start it again.
        const std::shared_ptr<PlaylistItem> playing = player ? player->currentlyPlayingItem() : nullptr;
        const std::shared_ptr<PlaylistDocument> document = item ? item->playlistDocument() : nullptr;
        if (m_starting == Starting::TimedStart && document && playing && playing->document() == document) {
            // Takes the same path as the notification would: the line becomes current, the next
            // ones are chosen and the start under way is ended.
            playlistDocumentDidStart(document.get());
            return true;
        }
        KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist did not start in time."), name, 1, false);
    } else {
        return false;
    }
    // Not tried again at once: a timed line after the usual pause between
    // attempts, a cue once the player has had time to settle.
    const bool wasCue = m_starting == Starting::Cue;
    // Ended before the line is marked as failed, so the tick that called this goes on at once. The
    // line itself waits until the retry time set below.
    endStarting();
    m_failedStartItem = item;
    m_failedStartRetryTime = wasCue ? platform::Clock::now().addSecs(kStartTimeoutInSeconds)
                                    : platform::Clock::now().addMSecs(kTimedStartRetryIntervalInMilliseconds);
    return true;
}

// --- The player's request ----------------------------------------------------------------------

bool Scheduler::startSearchingForNextPlaylistItem(Scheduler_Requester *requester)
{
    // False means the scheduler is not running. True does not promise an answer: if the next line
    // is timed, absent or already open, or the current one is absent or endless, this request
    // queues no search.
    if (m_status != StatusRunning)
        return false;
    m_requester = requester;
    m_requesterLifetime = requester ? requester->requesterLifetime() : std::weak_ptr<const void>();
    if ((m_nextItem && m_nextItem->isTimed()) || !m_currentItem || m_currentItem->playsWithoutEnd() || !m_nextItem ||
        m_nextItem->isOpen())
        return true;

    const std::shared_ptr<ScheduleItem> next = m_nextItem;
    const std::weak_ptr<int> alive = m_lifetime;
    // The answer comes in a later turn of the main queue, after this call has returned to the
    // player. The line is captured as it was at the request, even if m_nextItem changes before the
    // block runs.
    platform::Dispatch::mainQueue()->async([this, alive, next] {
        if (!alive.lock())
            return;
        // A tick may have opened (and cued) the line since the request: a
        // second document of it would go on air unknown to the scheduler.
        std::shared_ptr<PlaylistDocument> document = next->isOpen() ? next->playlistDocument() : nullptr;
        if (!document && openScheduleItem(next, false))
            document = next->playlistDocument();
        // A line that could not be opened is answered with null, so the requester is not left
        // waiting.
        foundNextPlaylistItem(document ? document->firstValidItem() : nullptr);
    });
    return true;
}

void Scheduler::foundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item)
{
    // Taken out of the fields before the call, so a requester that asks again from inside the
    // answer does not have its new request wiped. Holding the locked pointer keeps its lifetime
    // token during the call.
    Scheduler_Requester *requester = m_requester;
    const std::shared_ptr<const void> alive = m_requesterLifetime.lock();
    m_requester = nullptr;
    m_requesterLifetime.reset();
    // A player destroyed since its request is not answered.
    if (requester && alive)
        requester->schedulerFoundNextPlaylistItem(item);
}

std::shared_ptr<PlaylistItem> Scheduler::nextPlaylistItem()
{
    // Timed lines are withheld because the timer starts them at their time, not when the current
    // playlist runs out. Unlike the search above, this opens the line on the spot and answers
    // directly.
    if (m_status != StatusRunning || !m_nextItem || m_nextItem->isTimed() || !m_currentItem ||
        m_currentItem->playsWithoutEnd())
        return nullptr;
    if (!m_nextItem->isOpen() && !openScheduleItem(m_nextItem, false))
        return nullptr;
    const std::shared_ptr<PlaylistDocument> document = m_nextItem->playlistDocument();
    return document ? document->firstValidItem() : nullptr;
}

// --- Playlists ----------------------------------------------------------------------------------

double Scheduler::playlistDuration(const QString &path, bool *containsLoopingClip, int32_t *missingClips)
{
    // Durations are kept by path and modification time, because measuring a playlist means reading
    // it. A path that is not a regular file gives 0 and leaves both out parameters untouched.
    const QFileInfo info(path);
    if (!platform::RegularFile::isRegularFile(path))
        return 0;
    // Whole seconds: stored dates carry no more, and an untouched file must
    // not read as changed.
    const qint64 modified = info.lastModified().toSecsSinceEpoch();

    bool known = false;
    {
        std::lock_guard lock(m_knownPlaylistsMutex);
        const auto entry = m_knownPlaylists.constFind(path);
        if (entry != m_knownPlaylists.cend()) {
            // A file changed at 10:00:05.730 is stored as 10:00:05 and compared as 10:00:05, so it
            // still counts as the same. A different second means the file is measured again and
            // its entry replaced.
            if (entry->modificationDate.toSecsSinceEpoch() == modified) {
                if (containsLoopingClip)
                    *containsLoopingClip = entry->containsLoopingClip;
                if (missingClips)
                    *missingClips = entry->missingClips;
                return entry->duration;
            }
            known = true;
        }
    }

    // Measured outside the lock: a second load is not held up by this file.
    CacheEntry measured;
    // The date was read before the measuring, so a file rewritten during it is stored with its
    // earlier date and measured again at the next call.
    measured.modificationDate = QDateTime::fromSecsSinceEpoch(modified);
    measured.duration = PlaylistDocument::durationOfPlaylistAtPath(path, &measured.containsLoopingClip,
                                                                   &measured.missingClips);
    {
        // Two loads may have measured the same file at the same time; the later insert replaces
        // the earlier one, which costs time but leaves one entry.
        std::lock_guard lock(m_knownPlaylistsMutex);
        m_knownPlaylists.insert(path, measured);
    }
    KVRLogController::logMessage(known ? QStringLiteral("Modifiying playlist '%1' in our cache").arg(path)
                                       : QStringLiteral("Adding playlist '%1' to our cache").arg(path),
                                 3, false);
    if (containsLoopingClip)
        *containsLoopingClip = measured.containsLoopingClip;
    if (missingClips)
        *missingClips = measured.missingClips;
    return measured.duration;
}

// Gives the line a document and returns it, or returns null after logging the failure and telling
// the delegate. With alwaysCreateNew false, a document already open for the path is shared as it
// is: its start times are not set and no new window is made.
std::shared_ptr<PlaylistDocument> Scheduler::openPlaylistDocumentWithScheduleItem(const std::shared_ptr<ScheduleItem> &item,
                                                                                 bool alwaysCreateNew)
{
    if (!item)
        return nullptr;
    platform::DocumentController *controller = platform::DocumentController::shared();
    const QString path = item->playlistPath();
    const QUrl url = QUrl::fromLocalFile(path);

    if (!alwaysCreateNew && controller && !path.isEmpty()) {
        if (auto open = std::dynamic_pointer_cast<PlaylistDocument>(controller->documentForURL(url))) {
            item->setPlaylistDocument(open);
            return open;
        }
    }

    QString type;
    // The suffix is what follows the last dot, so "news.1.vpls" gives "vpls". The comparison is
    // case-sensitive; any other ending leaves the type empty, nothing is read, and the error at
    // the end is reported.
    const QString extension = QFileInfo(path).suffix();
    if (extension == QStringLiteral("xpls"))
        type = PlaylistDocument::kXMLPlaylistDocumentType;
    else if (extension == QStringLiteral("vpls"))
        type = PlaylistDocument::kPlaylistDocumentType;

    std::shared_ptr<PlaylistDocument> document;
    if (!controller) {
        qCWarning(lcScheduler) << "no document controller to open" << path;
    } else if (!type.isEmpty()) {
        auto made = controller->makeDocumentWithContentsOfURL(url, type);
        if (made)
            document = std::dynamic_pointer_cast<PlaylistDocument>(made.value());
        else
            qCWarning(lcScheduler).noquote() << path << "cannot be read:" << made.error().toString();
    }

    if (document) {
        item->setPlaylistDocument(document);
        // Only a timed line has a start the schedule knows, from which the absolute times of its
        // clips can be worked out. The offset is set first because the update builds on it.
        if (item->isTimed()) {
            document->setStartTimeOffsetWithStartDate(item->startDateTime());
            document->updatePlaylistItemsAbsoluteStartTimes();
        }
        controller->addDocument(document);
        // Must happen before the caller goes on: openScheduleItem positions the window, and the
        // later start and remaining time are asked of it.
        document->makeWindowControllers();
        return document;
    }

    KVRLogController::logMessage(QStringLiteral("Scheduler: a Playlist file cannot be read at path: %1").arg(path), 0, false);
    const platform::Error error(Schedule::kErrorDomain, Schedule::kErrorCode, QStringLiteral("Playlist File Error!"),
                                {{Schedule::kRecoverySuggestionKey,
                                  QStringLiteral("The Playlist file cannot be read. Please check that the playlist at "
                                                 "path '%1' is valid and try again.")
                                      .arg(path)}});
    if (m_delegate)
        m_delegate->schedulerError(error);
    return nullptr;
}

// Asks for a new document even if the same file is already open, so that the chain and loop
// settings made here, and the closing later, do not fall on a document opened by someone else. On
// failure the line is not marked as open.
bool Scheduler::openScheduleItem(const std::shared_ptr<ScheduleItem> &item, bool positionAsCurrent)
{
    const std::shared_ptr<PlaylistDocument> document = openPlaylistDocumentWithScheduleItem(item, true);
    if (!document)
        return false;
    document->setIsUsedByTheScheduler(true);
    document->setChain(true);
    document->setLoop(item->shouldLoop());
    item->setPlaylistDocument(document);
    item->setIsOpen(true);
    KVRLogController::logMessage(QStringLiteral("Scheduler: playlist has been opened."), 2, false);
    if (const std::shared_ptr<PlaylistWindowControllerInterface> window = document->playlistWindowController()) {
        if (positionAsCurrent)
            window->positionWindowAsCurrent();
        else
            window->positionWindowAsNext();
    }
    return true;
}

bool Scheduler::cueScheduleItem(const std::shared_ptr<ScheduleItem> &item)
{
    const std::shared_ptr<PlaylistDocument> document = item ? item->playlistDocument() : nullptr;
    if (!document || !document->loadAsNextPlaylist())
        return false;
    KVRLogController::logMessage(QStringLiteral("Scheduler: playlist has been cued."), item->displayName(), 2, false);
    return true;
}

// Also called for lines that were never cued, since closeScheduleItem does not ask. Without a
// document it only writes the log line.
void Scheduler::unCueScheduleItem(const std::shared_ptr<ScheduleItem> &item)
{
    if (!item)
        return;
    KVRLogController::logMessage(QStringLiteral("Scheduler: playlist has been uncued."), item->displayName(), 2, false);
    if (const std::shared_ptr<PlaylistDocument> document = item->playlistDocument())
        document->clearLoadedAsNextPlaylist();
}

// True means that the window accepted the start, not that the playlist is on air; that is reported
// later to playlistDocumentDidStart. A failure records the line and its retry time and ends the
// start under way, which lets the next tick go on.
bool Scheduler::startScheduleItem(const std::shared_ptr<ScheduleItem> &item, double offset, bool cue)
{
    if (!item)
        return false;
    const std::shared_ptr<PlaylistWindowControllerInterface> window = windowOf(item);
    if (window && window->startPlaybackAtPlaylistPosition(offset, cue)) {
        KVRLogController::logMessage(QStringLiteral("Scheduler: playlist successfully started."), item->displayName(), 2,
                                     false);
        if (m_failedStartItem == item)
            m_failedStartItem.reset();
        return true;
    }
    // The operator hears once of a line that keeps failing; every attempt
    // stays in the technical log.
    const bool show = m_failedStartItem != item;
    KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist failed to start."), item->displayName(), 2, show);
    // Assigned after show was worked out: earlier, the first failure would already look like a
    // repeated one and stay hidden from the operator.
    m_failedStartItem = item;
    m_failedStartRetryTime = platform::Clock::now().addMSecs(kTimedStartRetryIntervalInMilliseconds);
    endStarting();
    return false;
}

// The last step of a start on hold, run by the timer that startSchedule sets. It also runs if the
// scheduler was disabled meanwhile, because the playlist is already waiting in the player.
void Scheduler::startItemOnHoldAtPreciseTime(const std::shared_ptr<ScheduleItem> &item)
{
    m_holdReleaseTimer.reset();
    const std::shared_ptr<PlaylistDocument> document = item ? item->playlistDocument() : nullptr;
    const std::shared_ptr<PlaylistWindowControllerInterface> window = document ? document->playlistWindowController() : nullptr;
    if (!window) {
        KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist failed to start."),
                                     item ? item->displayName() : QString(), 2, true);
        return;
    }
    window->releasePauseButtonPushed();
    // The start's as-run line is written by the handler of this
    // notification, once; only without the handler (scheduling was switched
    // off meanwhile) is it written here.
    const bool handled = m_didStartToken.isValid();
    // The scheduler hears its own notification. playlistDocumentDidStart then normally finds the
    // document on m_currentItem, chooses the next lines from there and tells the delegate and the
    // window.
    platform::NotificationCenter::defaultCenter().post(kDidStartNotification, document.get());
    if (!handled)
        writeToAsRunLog(QStringLiteral("SCHEDULED START"), item->displayName(), false, false);
}

// Removes the cue at once but only queues the closing, since the playlist may still be playing
// out. closeElapsedPlaylists does the rest on a later tick, and a line already in the queue is not
// added twice.
void Scheduler::closeScheduleItem(const std::shared_ptr<ScheduleItem> &item)
{
    if (!item || !item->playlistDocument())
        return;
    unCueScheduleItem(item);
    if (!m_itemsToClose.contains(item))
        m_itemsToClose.append(item);
}

void Scheduler::closeElapsedPlaylists()
{
    PlaybackController *player = videoPlayer();
    while (!m_itemsToClose.isEmpty()) {
        const std::shared_ptr<ScheduleItem> item = m_itemsToClose.first();
        const std::shared_ptr<PlaylistDocument> document = item->playlistDocument();
        // The queue is worked from the front, so a playlist the player still holds also keeps the
        // ones behind it waiting.
        if (document && player && player->hasQueuedItemFromDocument(document.get()))
            return; // still on air; tried again on the next tick
        KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist has been closed."), item->displayName(), 2,
                                     false);
        // Removed before the closing, so anything that looks at the queue during document->close()
        // no longer finds this line. The local pointers keep the line and its document alive until
        // the end of the pass.
        m_itemsToClose.removeFirst();
        if (document) {
            documentWillClose(document.get());
            document->close();
        }
        // documentWillClose walks only the schedule in force. A line from a schedule replaced
        // since it was queued is not reached there and is cleared here.
        item->setIsOpen(false);
        item->setPlaylistDocument(nullptr);
    }
}

void Scheduler::updateNextTimedItem()
{
    if (!m_currentItem)
        return;
    // Searches strictly behind the current line and ends with null when no valid timed line is
    // left. Without a current line there is no place to count from, and the old value stays.
    std::shared_ptr<ScheduleItem> found;
    for (const auto &item : items()) {
        if (item->indexInSchedule() > m_currentItem->indexInSchedule() && item->isValid() && item->isTimed()) {
            found = item;
            break;
        }
    }
    setNextTimedItem(found);
}

void Scheduler::updateNextItem()
{
    if (!m_currentItem)
        return;
    std::shared_ptr<ScheduleItem> found;
    for (const auto &item : items()) {
        if (item->indexInSchedule() > m_currentItem->indexInSchedule() && item->isValid()) {
            found = item;
            break;
        }
    }
    setNextItem(found);
}

// --- Following playback ---------------------------------------------------------------------------

void Scheduler::playlistDocumentDidStart(const PlaylistDocument *document)
{
    // The next line is tested first, so a line that is both next and next timed is handled here as
    // the normal succession. The branch after it is left for a timed line that cuts in ahead of an
    // untimed one.
    if (holdsDocument(m_nextItem, document)) {
        writeToAsRunLog(QStringLiteral("SCHEDULED START"), m_nextItem->displayName(), false, false);
        setStatus(StatusRunning);
        // Queued while m_currentItem still names the outgoing line; after the assignment below it
        // would close the playlist that has just started.
        closeScheduleItem(m_currentItem);
        m_currentItem = m_nextItem;
    } else if (holdsDocument(m_nextTimedItem, document)) {
        // A timed line took over before the next untimed line played.
        writeToAsRunLog(QStringLiteral("SCHEDULED START"), m_nextTimedItem->displayName(), true, false);
        setStatus(StatusRunning);
        closeScheduleItem(m_currentItem);
        // The untimed line that lost its turn may already be open and cued behind the player, so
        // it is uncued and closed as well.
        closeScheduleItem(m_nextItem);
        m_currentItem = m_nextTimedItem;
    } else if (holdsDocument(m_currentItem, document)) {
        // Reached when the line is already current, as after the hold at the start of a schedule.
        // There is no earlier line to close.
        writeToAsRunLog(QStringLiteral("SCHEDULED START"), m_currentItem->displayName(), false, false);
        setStatus(StatusRunning);
    } else {
        KVRLogController::logMessage(QStringLiteral("Scheduler: unmanaged playlist just started"),
                                     m_nextItem ? m_nextItem->displayName() : QString(), 2, false);
        // A playlist that is none of the expected lines ends whatever start was pending, but the
        // current and next lines stay, so timed lines still start at their time.
        endStarting();
        return;
    }

    // Both searches count from m_currentItem, which the branches above have just moved.
    updateNextTimedItem();
    updateNextItem();
    endStarting();
    if (const std::shared_ptr<PlaylistWindowControllerInterface> window = windowOf(m_currentItem))
        window->positionWindowAsCurrent();
    // The delegate and the window are told last, when the current line, the next lines and the
    // pending start all agree.
    if (m_delegate)
        m_delegate->schedulerItemDidChange(m_currentItem);
    if (m_windowController)
        m_windowController->currentScheduleItemDidChange(m_currentItem);
}

void Scheduler::playlistDocumentDidEnd(const PlaylistDocument *document)
{
    // The current line is not changed here; it moves when another playlist starts. A null document
    // is only logged, since it matches no line.
    KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist just ended."),
                                 document ? document->displayName() : QString(), 0, true);
    // A playlist that ends while its start is under way failed; a playlist
    // on air that ends without the cued one taking over leaves the cue with
    // nothing to follow.
    if (m_starting != Starting::Nothing &&
        (holdsDocument(m_startingItem, document) ||
         (m_starting == Starting::Cue && holdsDocument(m_currentItem, document))))
        endStarting();
}

// The schedule itself goes on after such a stop: the current and next lines are kept, so the next
// timed line still starts at its time. Only the document's mark and the pending start are cleared.
void Scheduler::userDidStopAPlaylistUsedByTheScheduler(PlaylistDocument *document)
{
    if (!document)
        return;
    document->setIsUsedByTheScheduler(false);
    KVRLogController::logMessage(QStringLiteral("Scheduler: the playlist was stopped manually."), document->displayName(),
                                 0, true);
    // The operator's stop ends a start of that playlist, and a cue waiting
    // behind any scheduled playlist (a stopped player takes no cue).
    if (m_starting == Starting::Cue || holdsDocument(m_startingItem, document))
        endStarting();
}
