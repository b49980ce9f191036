#pragma once

#include "playlist/Schedule_Delegate.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class PlaylistDocument;
class PlaylistItem;
class Schedule;
class ScheduleItem;
class ScheduleWindowControllerInterface;
class Scheduler_Delegate;
class Scheduler_Requester;

// Plays the schedule file on the first player. While enabled, a 50 ms timer
// on the main queue opens each scheduled playlist as a new document shortly
// before it is needed, cues an untimed playlist behind the one on air, starts
// a timed playlist at its time and closes playlists that have left the air.
// The scheduler follows what really happens on air through the playlist
// windows' notifications "playlistDocumentDidStart", "playlistDocumentDidEnd"
// and "userDidStopAPlaylistUsedByTheScheduler", and answers the player when
// the player runs out of items.
//
// For an untimed line: opened 30 s before the current playlist ends, cued at
// 20 s, played by the player when the current playlist ends. For a timed
// line: opened 30 s before its time and started at its time, cutting off
// whatever plays. A schedule that starts while nothing plays opens the line
// that covers now + 3 s, cues it at its offset and releases it at that time.
//
// A start or cue under way pauses the timer's work until the playlist goes on
// air, but never for good: it ends when the playlist starts, fails, is
// stopped, ends or is closed, when a cued playlist can no longer be taken
// (the player stopped or closed), and after a time-out. A cue under way does
// not hold back a timed line. A timed line that fails to start is tried again
// once a second, and the operator is shown the failure once.
//
// Time of day comes from platform::Clock, so tests set it and call
// schedulerTimerAction themselves.
//
// Threads: main thread only, except playlistDuration, which the schedule's
// loading queue calls (the cache has its own lock).
class Scheduler : public Schedule_Delegate
{
public:
    enum Status : int32_t {
        StatusStopped = 0,    // disabled
        StatusStartingUp = 1, // enabled, waiting for a schedule
        StatusRunning = 2,    // the schedule is in force
        StatusError = 3,      // shown by the window; the scheduler never sets it
    };
    // "Stopped", "Starting Up", "Running", "Error"; "Undefined" otherwise.
    static QString statusDescription(int32_t status);

    // Timer: first fire 1 s after it starts, then every 50 ms, 20 ms leeway.
    static constexpr std::chrono::milliseconds kTimerFirstFire{1000};
    static constexpr std::chrono::milliseconds kTimerInterval{50};
    static constexpr std::chrono::milliseconds kTimerLeeway{20};
    // Seconds before its time (or before the current playlist ends) that a
    // line is opened, and before the end that an untimed line is cued.
    static constexpr double kOpenAheadInSeconds = 30;
    static constexpr double kCueAheadInSeconds = 20;
    // A schedule starts with the line that covers now plus this.
    static constexpr qint64 kStartDelayInSeconds = 3;
    // How long a start may take to go on air, counted from the request (for
    // a cue, from the end of the playlist on air).
    static constexpr qint64 kStartTimeoutInSeconds = 10;
    // Time between two attempts to start a timed line that failed to start.
    static constexpr qint64 kTimedStartRetryIntervalInMilliseconds = 1000;

    // The schedule window the scheduler makes on first need; the application
    // installs the real window's factory at start-up (tests a double).
    using WindowControllerFactory = std::function<std::shared_ptr<ScheduleWindowControllerInterface>()>;
    static void setWindowControllerFactory(WindowControllerFactory factory);

    Scheduler();
    // An enabled scheduler disables itself first. The application keeps its
    // scheduler for the whole run; anyone else destroys one only once no
    // schedule is loading (the loading queue asks its duration cache).
    ~Scheduler() override;

    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // --- Fields ----------------------------------------------------------

    // The application delegate; not owned.
    Scheduler_Delegate *delegate() const { return m_delegate; }
    void setDelegate(Scheduler_Delegate *delegate) { m_delegate = delegate; }
    // The player waiting for a next playlist item; not owned: null once that
    // player has gone.
    Scheduler_Requester *requester() const { return m_requesterLifetime.expired() ? nullptr : m_requester; }
    std::shared_ptr<Schedule> schedule() const { return m_schedule; }
    std::shared_ptr<Schedule> scheduleBeingLoaded() const { return m_scheduleBeingLoaded; }
    std::shared_ptr<ScheduleWindowControllerInterface> windowController() const { return m_windowController; }
    // Lines whose playlist is to be closed, oldest first.
    QList<std::shared_ptr<ScheduleItem>> itemsToClose() const { return m_itemsToClose; }
    int32_t status() const { return m_status; }
    // A changed value tells the delegate, then the window.
    void setStatus(int32_t status);
    std::shared_ptr<ScheduleItem> currentItem() const { return m_currentItem; }
    void setCurrentItem(const std::shared_ptr<ScheduleItem> &item) { m_currentItem = item; }
    std::shared_ptr<ScheduleItem> nextItem() const { return m_nextItem; }
    void setNextItem(const std::shared_ptr<ScheduleItem> &item);
    std::shared_ptr<ScheduleItem> nextTimedItem() const { return m_nextTimedItem; }
    void setNextTimedItem(const std::shared_ptr<ScheduleItem> &item);
    QString scheduleFilePath() const { return m_scheduleFilePath; }
    void setScheduleFilePath(const QString &path) { m_scheduleFilePath = path; }
    bool isEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool enabled);
    // A start or cue is under way (see the class comment for its bounds).
    bool isStartingAnItem() const { return m_starting != Starting::Nothing; }
    bool isLoadingASchedule() const { return m_isLoadingASchedule; }
    // Whether the 50 ms timer exists (it runs from startSchedule until
    // disabling or the next load).
    bool hasTimer() const { return bool(m_schedulerTimer); }

    // --- Control ----------------------------------------------------------

    // Loads scheduleFilePath into a new schedule, unless a load started here
    // is still running; it replaces the schedule in force when it succeeds.
    void loadSchedule();
    // Makes the schedule window when there is none and shows it.
    void showWindow();
    // The lines of the schedule in force; empty without one.
    QList<std::shared_ptr<ScheduleItem>> items() const;
    bool hasSchedule() const { return bool(m_schedule); }
    void updateVideoPlayerDescription();
    // A playlist window closes: lines of its document forget it.
    // Virtual so that a test can hear it.
    virtual void documentWillClose(const PlaylistDocument *document);

    // --- Schedule_Delegate -----------------------------------------------

    void scheduleDidLoad(const std::shared_ptr<Schedule> &schedule) override;
    void scheduleError(const std::shared_ptr<Schedule> &schedule, const platform::Error &error) override;

    // --- The player's request ----------------------------------------------

    // True when the scheduler takes charge of the player's next item; the
    // answer may come later, on the main queue, through
    // schedulerFoundNextPlaylistItem of the requester.
    bool startSearchingForNextPlaylistItem(Scheduler_Requester *requester);
    void foundNextPlaylistItem(const std::shared_ptr<PlaylistItem> &item);
    // The same search answered at once; null when the scheduler has none.
    std::shared_ptr<PlaylistItem> nextPlaylistItem();

    // --- Playlists ---------------------------------------------------------

    // The duration in seconds of the playlist file, whether it holds a
    // looping clip and how many of its clips are missing; measured once per
    // modification date of the file. 0, with the out values untouched,
    // when the file's attributes cannot be read. Any thread.
    double playlistDuration(const QString &path, bool *containsLoopingClip, int32_t *missingClips);

    std::shared_ptr<PlaylistDocument> openPlaylistDocumentWithScheduleItem(const std::shared_ptr<ScheduleItem> &item,
                                                                          bool alwaysCreateNew);
    bool openScheduleItem(const std::shared_ptr<ScheduleItem> &item, bool positionAsCurrent);
    bool cueScheduleItem(const std::shared_ptr<ScheduleItem> &item);
    void unCueScheduleItem(const std::shared_ptr<ScheduleItem> &item);
    bool startScheduleItem(const std::shared_ptr<ScheduleItem> &item, double offset, bool cue);
    void startItemOnHoldAtPreciseTime(const std::shared_ptr<ScheduleItem> &item);
    void closeScheduleItem(const std::shared_ptr<ScheduleItem> &item);
    void closeElapsedPlaylists();

    void updateNextTimedItem();
    void updateNextItem();

    // Starts the schedule in force at now + 3 s.
    void startSchedule();

    void startTheTimer();
    void stopTheTimer();
    // One tick of the timer.
    void schedulerTimerAction();

    // --- Notifications (main thread) -------------------------------------

    void playlistDocumentDidStart(const PlaylistDocument *document);
    void playlistDocumentDidEnd(const PlaylistDocument *document);
    void userDidStopAPlaylistUsedByTheScheduler(PlaylistDocument *document);

private:
    // What is under way while isStartingAnItem is set.
    enum class Starting {
        Nothing,
        TimedStart, // a timed line was started and has not gone on air
        Cue,        // an untimed line is cued behind the playlist on air
    };

    struct CacheEntry
    {
        QDateTime modificationDate;
        double duration = 0;
        int32_t missingClips = 0;
        bool containsLoopingClip = false;
    };

    void beginStarting(Starting kind, const std::shared_ptr<ScheduleItem> &item, const QDateTime &deadline);
    void endStarting();
    // Ends a start under way that can no longer go on air; true when it did.
    bool endStartingIfStalled();
    // The first valid timed line after the line, or null.
    std::shared_ptr<ScheduleItem> validTimedItemAfter(const std::shared_ptr<ScheduleItem> &item) const;
    // Moves on from the next timed line, which failed to start, once the
    // timed line after it is due to open.
    void giveUpFailedTimedItemIfOvertaken(const QDateTime &now);
    void observeNotifications();
    void stopObservingNotifications();
    void cancelHoldRelease();
    std::shared_ptr<ScheduleWindowControllerInterface> makeWindowControllerIfNeeded();

    Scheduler_Delegate *m_delegate = nullptr;
    Scheduler_Requester *m_requester = nullptr;
    std::weak_ptr<const void> m_requesterLifetime; // the requester's; expired once it is destroyed
    std::shared_ptr<Schedule> m_schedule;
    std::shared_ptr<Schedule> m_scheduleBeingLoaded;
    std::shared_ptr<ScheduleWindowControllerInterface> m_windowController;

    mutable std::mutex m_knownPlaylistsMutex; // guards m_knownPlaylists
    QHash<QString, CacheEntry> m_knownPlaylists;

    QList<std::shared_ptr<ScheduleItem>> m_itemsToClose;
    int32_t m_status = StatusStopped;
    std::shared_ptr<ScheduleItem> m_currentItem;
    std::shared_ptr<ScheduleItem> m_nextItem;
    std::shared_ptr<ScheduleItem> m_nextTimedItem;
    QString m_scheduleFilePath;
    bool m_isEnabled = false;
    bool m_isLoadingASchedule = false;
    platform::DispatchTimerPtr m_schedulerTimer;

    // The start or cue under way, its line and when it counts as stalled.
    Starting m_starting = Starting::Nothing;
    std::shared_ptr<ScheduleItem> m_startingItem;
    QDateTime m_startingDeadline;

    // The last line that failed to start and when it may be tried again;
    // its failure has been shown to the operator.
    std::shared_ptr<ScheduleItem> m_failedStartItem;
    QDateTime m_failedStartRetryTime;

    // The release of a playlist cued on hold at the start of a schedule.
    platform::DispatchTimerPtr m_holdReleaseTimer;

    platform::NotificationCenter::Token m_didStartToken;
    platform::NotificationCenter::Token m_didEndToken;
    platform::NotificationCenter::Token m_userDidStopToken;

    // Blocks queued on the main queue check it before they touch the scheduler.
    const std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
};
