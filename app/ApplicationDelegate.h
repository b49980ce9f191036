#pragma once

#include "KVRIOLib/Utilities/KVRLogControllerDelegate.h"
#include "KVRIOLib/Utilities/PerSecondDateText.h"
#include "KVRIOLib/Utilities/HandOverList.h"
#include "KVRIOLib/playout/PlayerApplicationServices.h"
#include "app/ATEMDeviceController_Delegate.h"
#include "app/GPICommanderApplicationDelegate.h"
#include "app/KVRMIDIController_Delegate.h"
#include "app/PreferencesWindowController_Delegate.h"
#include "platform/DateFormatter.h"
#include "platform/Dispatch.h"
#include "platform/FileSystemEventStream.h"
#include "playlist/ApplicationDelegateServices.h"
#include "playlist/Scheduler_Delegate.h"
#include "ui/PlaylistWindowServices.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTextCharFormat>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class ActionsController;
class ClipInspectorWindowControllerInterface;
class GPIGlobalController;
class IOWarriorKit;
class IdleSleepInhibitor;
class KVRMIDIConnection;
class KVRMIDIController;
class LogWindow;
class PlayerFactory;
class PlaylistWindowControllerInterface;
class ScheduleWindowControllerInterface;
class PreferencesWindowController;
class QAction;
class QMenuBar;
class QPlainTextEdit;
class ResumePlaybackCache;
class StartTimeNotificationObserver;
class SwitcherControl;
class TimeInformationWindowControllerInterface;
class TimeInformationsInterface;
class VanteloDocumentController;
namespace platform {
class Document;
class WindowController;
}

// The application delegate of VanteloVideo: one per run, made at start-up
// and kept until the process ends. Every other part reaches the shared
// services through it (ApplicationDelegateServices); it is also the technical
// log's delegate, which shows the operator's messages in the log window.
//
// The class is split by topic over several files:
//   ApplicationDelegate.cpp           life and the services it answers
//   ApplicationDelegateStartUp.cpp    init, awakeFromNib and the launch steps
//   ApplicationDelegateQuit.cpp       the road to quit
//   ApplicationDelegateMenus.cpp      the menu bar, window actions, switcher
//   ApplicationDelegateAsRunLog.cpp   the as-run log writer
//   ApplicationDelegateLogWindow.cpp  the log window and the shown messages
//   ApplicationDelegateGPI.cpp        the GPI boxes: command mapping, tally
//   ApplicationDelegatePerformance.cpp the performance monitor
//   ApplicationDelegateFolderWatch.cpp the folder watch and the logo folder
//   ApplicationDelegateMIDI.cpp       MIDI: enabling, endpoints, learning, routing
//   ApplicationDelegateSwitcher.cpp   the video switcher's controller and its callbacks
//   ApplicationDelegatePlayers.cpp    the players, output appearance, resume
//                                     playback, the scheduling and playlist
//                                     commands, the scheduler's callbacks
//   ApplicationDelegatePreferences.cpp what the preferences window asks of it
//
// As-run log. writeStringToAsRunLog may be called from any thread and never
// waits for the disk: it mirrors the entry to the technical log on the
// caller's thread and queues the file write on asRunLogQueue, so entries are
// written in the order of the calls. Each entry is one line of the day's file
// "VanteloVideo Log <y-MM-dd>.txt" in the folder of the setting
// "asRunLogFolderPath" (nothing is written while "GenerateLogs" is off):
//
//     [!]\t<y-MM-dd>\t<HH:mm:ss>\t<weekday>\t<document>\t<text>\r\n
//
// The date is taken once, when the entry is written. The entries taken from
// the queue together open their file (append, created 0664 less the umask),
// write their whole lines in one write (at most 64 KB) and close it; no
// descriptor is kept, so a new day simply starts a new file. The folder is
// never created here. A lost entry is never silent: each kind of failure
// (folder missing, path too long, open or write failing) is logged once,
// shown, at level 1, and again only after an entry has been written since.
//
// Texts from outside must not shape the line: the document name's TAB, CR and
// LF and the text's CR and LF become spaces here; a TAB in the text is the
// caller's field separator and stays. Callers that put a name from a file or
// from the operator into the text pass it through
// AsRunLogService::asRunLogField first.
//
// Log window. displayLogMessage arrives on the technical log's queue and only
// queues the work on the main queue; the window, its text view and the
// settings "showLogWindow" and "ShowLogWindowOnError" are touched on the main
// thread only. A problem line (level 0 or 1) brings a hidden window on screen
// behind the application's other windows, without taking the focus, when
// "ShowLogWindowOnError" is on. The window's text is never trimmed.
//
// Start-up. main makes the one delegate right after the application object
// and calls, in order: init() (the services, in a fixed order: the document
// controller first, which becomes the shared one, then scripting on it, the
// start-time observer, the idle-sleep lock, the technical log's prefix, ...),
// awakeFromNib() (players, switcher observation, the log window and the
// inspector as last left, the time information), then, once the event loop
// runs, applicationWillFinishLaunching() (the STARTED banner, the menu
// titles), the opening of the files named at launch, and
// applicationDidFinishLaunching(), which queues openNewDocumentIfNeeded on
// the main queue. startUpSteps() lists the steps run so far by name; steps
// whose service this program does not have keep their place and do
// nothing.
//
// Quit. terminate() is the one road: the document controller's review
// (cancellable from the menu, not from a signal), applicationShouldTerminate,
// applicationWillTerminate (live captures stopped, the STOPPED banner, the
// first player's output ended, every engine released, "ShowInspector" and the
// settings written), then the event loop ends. A lost display takes the same
// road (quitAfterLosingTheDisplay).
//
// Threads: made and destroyed on the main thread (it makes the log window);
// every step and action runs there. The destructor waits for the as-run
// entries already queued.
class ApplicationDelegate : public QObject,
                            public ApplicationDelegateServices,
                            public PlaylistWindowServices,
                            public KVRLogControllerDelegate,
                            public GPICommanderApplicationDelegate,
                            public KVRMIDIController_Delegate,
                            public ATEMDeviceController_Delegate,
                            public PlayerApplicationServices,
                            public Scheduler_Delegate,
                            public PreferencesWindowController_Delegate
{
    Q_OBJECT

public:
    static inline const QString kAsRunLogQueueLabel = QStringLiteral("com.kelvramedia.asRunLog");
    static inline const QString kTechnicalLogDatePattern = QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE");
    // The room for an as-run file's path in the system's form, terminator
    // included: a longer path is a failure, and nothing is written.
    static constexpr qsizetype kAsRunLogPathBufferSize = 1024;

    static inline const QString kApplicationDisplayName = QStringLiteral("Vantelo Video");
    static inline const QString kStartedBanner = QStringLiteral("********** VANTELO VIDEO STARTED %1 **********");
    static inline const QString kStoppedBanner = QStringLiteral("********** VANTELO VIDEO STOPPED **********");

    // What the program gives the delegate; tests give doubles and folders of
    // their own. Every field may stay empty.
    struct Configuration
    {
        // Name of the D-Bus connection to the system bus where logind answers
        // (QDBusConnection::connectToBus); empty: the system bus.
        QString systemBusConnectionName;
        // Folders of the resume-playback files and of the clip actions;
        // empty: the application's own.
        QString resumePlaybackCacheDirectoryPath;
        QString actionsFolderPath;
        // Makes the switcher controller; none: an ATEMDeviceController over
        // the network link. A made ATEMDeviceController gets the delegate as
        // its delegate.
        std::function<std::unique_ptr<SwitcherControl>()> makeSwitcherController;
        // Makes the players and answers the registry's outputs and the
        // hardware check; none: no players are built.
        std::shared_ptr<PlayerFactory> playerFactory;
        // Makes the window of each playlist opened; none: the program's own
        // playlist window.
        std::function<std::shared_ptr<PlaylistWindowControllerInterface>()> makePlaylistWindow;
        // Makes the schedule window when the scheduler first needs it;
        // none: the program's own schedule window.
        std::function<std::shared_ptr<ScheduleWindowControllerInterface>()> makeScheduleWindow;
        // Asks the operator for a schedule file (the Open Schedule command);
        // answers its path, or an empty text when the operator cancels.
        // None: an open panel for one ".txt" file.
        std::function<QString()> chooseScheduleFile;
        // Runs the scripting layer on the document controller; none: no
        // scripting. Called right after the controller is made.
        std::function<void(VanteloDocumentController &controller)> startScripting;
        // Makes the kit of the GPI boxes; none: the hidapi kit.
        std::function<std::unique_ptr<IOWarriorKit>()> makeIOWarriorKit;
        // Configures and starts the crash reporter when launching has
        // finished; none: no crash reports.
        std::function<void()> startCrashReporter;
    };

    explicit ApplicationDelegate(QObject *parent = nullptr);
    explicit ApplicationDelegate(Configuration configuration, QObject *parent = nullptr);
    ~ApplicationDelegate() override;

    // --- Start-up (ApplicationDelegateStartUp.cpp) --------------------------

    void init();
    void awakeFromNib();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Opens one untitled playlist, shown, when no document is open; a failure
    // is only logged.
    void openNewDocumentIfNeeded();
    // Opens the files (those named at launch, and those another copy hands
    // over), each shown; a file that cannot be opened is logged, shown. The
    // untitled playlist made at launch, while still untouched, is closed
    // once a file has opened (it stood in for the file not yet arrived).
    void openFiles(const QList<QUrl> &files);
    // Brings the application to the front: the front document's window, or
    // the log window when no document has one.
    void activate();
    // The names of the start-up steps run so far, in order.
    const QStringList &startUpSteps() const { return m_startUpSteps; }

    // --- Quit (ApplicationDelegateQuit.cpp) ---------------------------------

    enum TerminateReply { TerminateCancel, TerminateNow };
    // Runs the road to quit; false when the operator cancelled it (only a
    // cancellable quit asks). When true, the event loop has been told to
    // end.
    bool terminate(bool cancellable);
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    // The display went away: the same road, asking nobody, with the resume
    // point of what plays kept for the next start (nobody stopped it) and
    // the technical log written out, since the process ends right after
    // (DisplayLossHandler). Makes no call to the display and turns no event
    // loop.
    void quitAfterLosingTheDisplay();

    // --- Services and accessors (ApplicationDelegate.cpp) -------------------

    VanteloDocumentController *documentController() const { return m_vanteloDocumentController.get(); }
    ActionsController *actionsController() const override { return m_actionsController.get(); }
    SwitcherControl *atemDeviceController() const { return m_atemDeviceController.get(); }
    ClipInspectorWindowControllerInterface *clipInspectorWindowController() const override
    {
        return m_clipInspectorWindowController.get();
    }
    TimeInformationsInterface *timeInformations() const override { return m_timeInformations.get(); }
    IdleSleepInhibitor *idleSleepInhibitor() const { return m_idleSleepInhibitor.get(); }
    GPIGlobalController *gpiGlobalController() const { return m_gpiGlobalController.get(); }
    // The preferences window's controller, made at init; its window loads
    // when first shown.
    PreferencesWindowController *preferencesWindowController() const { return m_preferencesWindowController.get(); }
    QList<std::shared_ptr<PlaybackController>> devicePlaybackControllers() const { return m_devicePlaybackControllers; }
    QList<TimeInformationWindowControllerInterface *> timeInformationWindowControllers() const;
    void removeTimeInformationWindowController(TimeInformationWindowControllerInterface *controller);
    // The number in the current locale's decimal style.
    QString formattedNumber(uint64_t number) const;
    // The names under "Languages" of the "AudioLanguages" resource.
    QStringList audioLanguages() const { return m_audioLanguages; }
    // The text of each menu command by what it does (matched by action, not
    // by title, so renaming is safe).
    void setMenuItemTitlesForApplicationWithName(const QString &name);
    QMenuBar *menuBar() const { return m_menuBar; }

    // The document whose window was activated last (front-most); null when
    // no document is open.
    std::shared_ptr<platform::Document> frontDocument() const;
    // The first window controller of the front-most document; null when it
    // has none.
    std::shared_ptr<platform::WindowController> frontWindowController() const;
    // Records that a document's window came to the front. Main thread.
    void documentWindowDidBecomeMain(const std::shared_ptr<platform::Document> &document);

    // Applies a change of one of the three switcher settings.
    void switcherSettingDidChange(const QString &key);
    void connectATEMSwitcher();
    void disconnectATEMSwitcher();

    ApplicationDelegate(const ApplicationDelegate &) = delete;
    ApplicationDelegate &operator=(const ApplicationDelegate &) = delete;

    // --- As-run log (ApplicationDelegateAsRunLog.cpp) ----------------------

    // Any thread; returns at once. The mirror in the technical log is written
    // at level 2, shown in the log window when the caller asks (a missing
    // clip found by the offline re-check).
    void writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                               bool show) override;

    // The serial queue the entries are written on ("com.kelvramedia.asRunLog").
    const platform::DispatchQueuePtr &asRunLogQueue() const { return m_asRunLogQueue; }

    // --- Video switcher (ApplicationDelegateSwitcher.cpp) --------------------

    // Main thread. Connect and disconnect go to the front playlist window
    // always; the two tally triggers only while "ATEMSwitcherUseSwitcher" is
    // on; the others do nothing.
    void ATEMDeviceDidConnect(ATEMDeviceController *device) override;
    void ATEMDeviceDidDisconnect(ATEMDeviceController *device) override;
    void ATEMLabelOfDownstreamKeyerAtIndex(int64_t index, const QString &label, ATEMDeviceController *device) override;
    void ATEMLabelOfInputAtIndex(int64_t index, const QString &label, ATEMDeviceController *device) override;
    void ATEMConfigurationDidChangeForDevice(ATEMDeviceController *device) override;
    void ATEMSelectedInput(int64_t inputIndex, int64_t outputIndex, ATEMDeviceController *device) override;
    void ATEMExternalAudioInputDidChangeState(bool state, ATEMDeviceController *device) override;
    void ATEMDownstreamKeyerAtIndex(int64_t index, bool onAir, ATEMDeviceController *device) override;
    void ATEMTriggeredPlaybackStartForDevice(ATEMDeviceController *device) override;
    void ATEMTriggeredPlaybackStopForDevice(ATEMDeviceController *device) override;

    // --- Players, output appearance, commands (ApplicationDelegatePlayers.cpp)
    // Main thread, every one of them.

    static inline const QString kPlayersArrayDidChangeNotification = QStringLiteral("playersArrayDidChange");
    static inline const QString kEnableSchedulingTitle = QStringLiteral("Enable Scheduling");
    static inline const QString kDisableSchedulingTitle = QStringLiteral("Disable Scheduling");
    static inline const QString kShowJogShuttleTitle = QStringLiteral("Show Jog/Shuttle...");
    static inline const QString kHideJogShuttleTitle = QStringLiteral("Hide Jog/Shuttle");

    // Builds the players list once, at awakeFromNib: one player per
    // dictionary stored under "newV3Players", in order; with none stored
    // (first start) one new player on the last output of the application's
    // own kind (a "No device found !" alert when there is no output at all),
    // stored at once. Every player gets the GPU engine when
    // "enableTorvexaPlayoutEngine" is on and the hardware check agrees.
    // "playersArrayDidChange" (no object) is posted after each player is
    // appended. Nothing without a player factory.
    void buildVideoPlayersArray();
    // True unless the GPU engine is asked for and the hardware cannot run
    // it; then the refusal is logged (level 2, shown), the "Warning!" alert
    // names the reason, and the answer is false.
    bool checkForHardwareCompatibilityAndWarnTheUser() override;
    // updateSettings to every player, in order.
    void updateVideoPlayers();
    // The first player's format description in the log window's label.
    void updateVideoPlayerDescriptionInLogWindow();
    // The label, then videoPlayerSettingsDidChange to the playlist window of
    // every open document, then the scheduler.
    void updateVideoPlayerDescription() override;
    // checkForMissingClips to the playlist window of every open document.
    void checkForMissingClipsOnAllDocuments();
    // The preferences applied new player settings: missing clips, the
    // description, then the clip inspector's contents.
    void playerSettingsDidChange() override;
    // A player's selected output appeared (at start, and each time it comes
    // back): with "Enable Scheduling" on, the scheduler is given the stored
    // schedule file and enabled ("SCHEDULER ENABLED" in the as-run log);
    // otherwise the interrupted playbacks of the resume folder are replayed.
    void selectedOutputDeviceDidAppear() override;
    // A player lost its output while playing: this run's resume point is
    // kept for the output's return (ResumePlaybackCache), whatever the
    // window erases when it hears that playback closed.
    void selectedOutputDeviceWillDisappearWhilePlaying() override;
    // Replays and removes every file of the resume-playback folder (see
    // ResumePlaybackCache); a file that cannot be removed is shown.
    void resumePlayback();

    // Menu commands. The first three act on the playlist window of the
    // front-most document, and do nothing without one.
    void findNextClip();
    void findPreviousClip();
    void nowPlaying();
    // Shows the jog/shuttle of every open document's window when it is
    // hidden, hides it otherwise; then the title, the state and
    // "ShowJogShuttle" follow (written to disk at once), also with no
    // document open.
    void showHideJogShuttleForAll();
    void showSchedule();
    // Stores and applies the opposite of the scheduler's state.
    void enableDisableScheduling() override;
    // Asks for a schedule file; a chosen one is stored under
    // "ScheduleFilePath", given to the scheduler, loaded and shown.
    void openSchedule();
    // The menu's reload, which the script command shares: reloadSchedule().
    void reloadScheduleCommand();

    bool jogShuttleIsHidden() const { return m_jogShuttleIsHidden; }
    QAction *showHideJogShuttleMenuItem() const { return m_showHideJogShuttleMenuItem; }
    QAction *enableSchedulingMenuItem() const { return m_enableSchedulingMenuItem; }

    // --- Scheduler_Delegate (ApplicationDelegatePlayers.cpp) -----------------

    // Running or starting up: the command offers to disable; anything else:
    // it offers to enable and every open playlist is released from the
    // scheduler. Either way the scheduler's state is stored under "Enable
    // Scheduling" and written to disk.
    void schedulerStatusDidChange(int32_t status) override;
    void schedulerItemDidChange(const std::shared_ptr<ScheduleItem> &item) override;
    // A scheduled playlist cannot be opened: its description and recovery
    // text go to the technical log at level 0, shown, so that the operator
    // learns before air time.
    void schedulerError(const platform::Error &error) override;

    // --- PlayerApplicationServices --------------------------------------------

    KVRLogControllerDelegate *logDelegate() override { return this; }
    // The number in the current locale's decimal style, without decimals.
    // Any thread.
    QString formattedNumber(double number) const override;

    // --- Log window (ApplicationDelegateLogWindow.cpp) ---------------------

    // Called by the technical log, on its queue, for messages logged with
    // show set; appends the line on the main thread:
    //     [!]\t<y-MM-dd>\t<HH:mm:ss>\t<weekday>\t\t<message>\r\n
    // "!" for levels 0 and 1.
    void displayLogMessage(const QString &message, int32_t logLevel) override;

    // --- GPI boxes (ApplicationDelegateGPI.cpp) ------------------------------

    // Main thread. The box in use is the one whose serial number is stored
    // under "GPICommanderSerialNumber" ("<None>" names none). After every
    // update of the box list, and whenever that setting changes, the GPI
    // controller selects that box when it is listed, so that its inputs
    // reach the command mapping.
    void gpiCommanderDevicesListChanged() override;
    // The command mapping: an input of the box in use that became active
    // fires, in a fixed order, every command whose "GPICommander...InputIndex"
    // setting holds it (inputs counted from 1; 0 assigns nothing), each to
    // the front playlist window, or to allWindowControllers() when
    // "GPICommanderTriggerAllDocuments" is on (the two row selections always
    // go to the front window alone).
    void gpiCommanderInputDidChangeTo(GPIDeviceController *device, int input, bool state) override;
    // The box in use, or null when it is not listed.
    GPIDeviceController *findCurrentGPICommanderDevice() const;
    // The tally of the player's status on the box in use, through its
    // queued output writer (they return at once): the outputs stored under
    // "GPICommanderPausedOutputIndex" and "GPICommanderPlayingOutputIndex"
    // (counted from 1; 0 leaves the output alone), the paused one first.
    void setGPICommanderToStopped() override;
    void setGPICommanderToPaused() override;
    void setGPICommanderToPlaying() override;
    // One playlist window per player: the first window of each document, in
    // the document controller's order, unless a window already taken has the
    // same player. A new list each time.
    QList<std::shared_ptr<PlaylistWindowControllerInterface>> allWindowControllers() const;
    // Brings the document after the front one (after the last, the first)
    // to the front; false when a modal window is up or no document is open.
    bool switchToNextOpenDocument();

    // --- MIDI (ApplicationDelegateMIDI.cpp) ---------------------------------
    // Main thread. MIDI is on while the delegate holds a controller (client
    // "Vantelo Video"); its input port "Source" listens to the source named
    // by "MIDISourceName", its output port "Destination" sends to the
    // destination named by "MIDIDestinationName".

    // On: makes the controller (a failure is logged by it and leaves MIDI
    // off), refills the preferences' MIDI lists and selects the stored
    // source and destination. Off: drops the controller and its connections.
    // Nothing when MIDI already is as asked.
    void setMIDIEnabled(bool enabled);
    // Closes the current connection of that kind, then connects the named
    // endpoint; no connection when MIDI is off or the name matches nothing.
    void selectMIDISourceWithName(const QString &name);
    void selectMIDIDestinationWithName(const QString &name);
    // KVRMIDIController_Delegate.
    void midiDeviceListDidChange() override;
    // The routing: a learning window takes every note; else a clip of the
    // front window (or of one window per player, with
    // "sendMIDIEventsToAllOpenDocuments") whose trigger it is; else the
    // first global control whose stored channel and note both match, tested
    // Stop, Pause, Play, Next, Previous, Loop, Chain, Cue, Alpha key. A
    // control stored as channel 0 and note 0 is not assigned and matches
    // nothing.
    void receivedMIDINote(const KVRMIDINote &note) override;
    // The window (not owned) takes the notes received until it stops
    // learning, another window starts, or it is no longer open. Stopping
    // concerns only the learning window.
    void startLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window) override;
    void stopLearningMIDINoteForWindowController(PlaylistWindowControllerInterface *window) override;
    PlaylistWindowControllerInterface *midiLearningWindowController() const { return m_midiLearningWindowController; }
    // Stores a learned global control, channel first: control 1 with part 0
    // to 4 is Stop, Play, Pause, Next, Previous; 2 Loop, 3 Chain, 4 Cue
    // mode, 5 Alpha key (any part). Anything else stores nothing.
    void setMIDINote(int32_t note, int32_t channel, int32_t controlIndex, int32_t controlPartIndex) override;
    // Sends the note (on, then off 100 ms later) to the chosen destination;
    // nothing with MIDI off.
    void sendMIDINote(int32_t note, int32_t channel) override;
    KVRMIDIController *midiController() const { return m_midiController.get(); }
    const std::shared_ptr<KVRMIDIConnection> &midiSourceConnection() const { return m_midiSourceConnection; }
    const std::shared_ptr<KVRMIDIConnection> &midiDestinationConnection() const
    {
        return m_midiDestinationConnection;
    }

    // Sets the text view up without line wrapping: long lines scroll
    // sideways, with a horizontal and a vertical scroll bar. Main thread.
    void disableWrappingInLogTextView();

    // Main thread only; the window lives as long as the delegate.
    LogWindow *logWindow() const { return m_logWindow.get(); }
    QPlainTextEdit *logTextView() const;

    // --- Performance monitor (ApplicationDelegatePerformance.cpp) ----------
    //
    // Once a second (the timer awakeFromNib starts: first tick 1 s after it,
    // leeway 0.5 s) updatePerformanceLevels reads the first player's five
    // ratios (all 0 without a player), shows each on its meter of the log
    // window as X x 100 and writes a technical-log line, not shown, when a
    // ratio crosses 0.7 (warning, level 1) or 0.85 (critical, level 0) either
    // way. Read and decompression use the average of their last three
    // samples. Main thread.
    void updatePerformanceLevels();

    // --- Folder watch and logo folder (ApplicationDelegateFolderWatch.cpp) --
    //
    // One stream at most watches the "Actions" folder and, when set, the logo
    // folder, gathering changes over 1 s. Each change becomes an event record
    // ("id" unsigned 64-bit, "path" the folder, "flag" "%04lx" of the
    // stream's bits, "time" the delivery date) handed to addFileSystemEvent,
    // which rescans the logo folder and reloads the actions by path prefix.
    // Everything here runs on the main thread, except logoFolderPath and
    // defaultLogoFileName, which any thread may read; only the listing of
    // the logo folder leaves it, and its list comes back in one step.
    void subscribeToFolderChanges();
    void unsubscribeToFolderChanges();
    void registerForFSEventsAtPaths(const QStringList &paths);
    void unregisterForFSEvents();
    // Virtual so that a test can see the records as they arrive.
    virtual void addFileSystemEvent(const QVariantMap &event);
    // The running stream; null when stopped.
    const platform::FileSystemEventStream *fsEventsStream() const { return m_fsEventsStream.get(); }

    // Changing the folder stops the watch, posts an empty list, stores the
    // folder under "defaultLogoFolderPath", rescans and watches again; a
    // null path or the current folder changes nothing.
    QString logoFolderPath() const override;
    void setLogoFolderPath(const QString &path);
    // File names of the acceptable logo images of the folder, by name.
    // Setting them posts "LogoFilenamesDidChange" with the list as the
    // notification's object value, every time.
    QStringList logoFilenames() const override;
    void setLogoFilenames(const QStringList &names);
    // Stored under "defaultLogoName"; nothing is posted.
    QString defaultLogoFileName() const override;
    void setDefaultLogoFileName(const QString &name);
    // Lists and filters the folder on a global queue, then sets the list;
    // nothing while no folder is set. A scan overtaken by a later one, or by
    // a change of folder, is dropped.
    void updateLogoFilenames();

public slots:
    // Brings the log window to the front, makes it the active window and
    // stores YES under "showLogWindow". Main thread.
    void showLogWindow();
    // Stores NO under "showLogWindow" and closes the log window; the window's
    // own close button comes here too. Main thread.
    void logWindowCloseButtonPushed();
    // Window actions (ApplicationDelegateMenus.cpp).
    void showClipInspector() override;
    void showTimeInformation();
    void randomize();
    void showPreferences();
    // The preferences window with its live-source pane.
    void showLivePreferences() override;
    // The Quit command: a quit the operator may cancel.
    void quit();
    // The Help command: no help is installed, which the operator is told.
    void showHelp();

public:
    // --- Shared services (ApplicationDelegate.cpp) ---------------------------

    QImage imageNamed(const QString &name) const override;
    QByteArray defaultSoundClipThumbnailData() const override;
    QByteArray defaultVideoClipThumbnailData() const override;
    QString XMLStringWithDate(const QDateTime &date) const override;
    QDateTime dateWithXMLString(const QString &text) const override;
    PlaybackController *videoPlayer() const override;
    Scheduler *scheduler() const override;
    QVariantMap lastOpenedPlaylistWithVNTTInfo() const override;
    QString resumePlaybackCacheFilePath() const override;

private:
    // Start-up steps (ApplicationDelegateStartUp.cpp); each records its name.
    void step(const char *name);
    void createDocumentController();
    void observeStartTimeNotification();
    void createIdleSleepAssertion();
    void setTechnicalLogPrefix();
    void createAsRunLogQueueAndFormatters();
    void resetPerformanceRatios();
    void computeResumePlaybackCachePath();
    void clearFolderWatch();
    void createGPIGlobalControllerAndPlayersList();
    void createGPIGlobalController(); // ApplicationDelegateGPI.cpp
    void selectGPICommanderFromDefaults();                       // ApplicationDelegateGPI.cpp
    void setGPICommanderOutputs(bool pausedState, bool playingState); // ApplicationDelegateGPI.cpp
    void closeMIDIConnections();                                      // ApplicationDelegateMIDI.cpp
    std::shared_ptr<PlaylistWindowControllerInterface> openMIDILearningWindow(); // ApplicationDelegateMIDI.cpp
    void createPreferencesWindowControllerAndImageCache();
    void createMIDIAndSwitcherControllers();
    void createATEMDeviceController(); // ApplicationDelegateSwitcher.cpp
    void createScheduler();
    void setMIDIEnabledFromDefaults();
    void createClipInspectorAndActionsController();
    void createFormatters();
    void setLogoFolderFromDefaults();
    void loadAudioLanguages();
    void setLogStringAttributes();
    void createTimeInformationWindowControllersList();
    void requestSharedLiveSourceController();
    void setJogShuttleStateFromDefaults();
    void subscribeToFolderChangesAndDisableLogWrapping();
    void observeSwitcherDefaultsAndStartPerformanceTimer();
    void startPerformanceTimer(); // ApplicationDelegatePerformance.cpp
    void hideMemoryMeterOnOlderSystems();
    void showLogWindowIfNeeded();
    void showClipInspectorIfNeeded();
    void createTimeInformations();
    void buildMenuBar();
    void buildPlaybackAndScheduleMenus(); // ApplicationDelegatePlayers.cpp
    // The playlist window of the front-most document; null when none.
    std::shared_ptr<PlaylistWindowControllerInterface> frontPlaylistWindowController() const;
    // The playlist window of every open playlist document, in the document
    // controller's order.
    QList<std::shared_ptr<PlaylistWindowControllerInterface>> openPlaylistWindowControllers() const;
    void setJogShuttleMenuTitle(bool jogShuttleIsHidden);

    // Kinds of as-run write failure, reported once each per outage.
    enum AsRunLogFailure : unsigned {
        AsRunLogFolderMissing = 1u << 0,
        AsRunLogPathTooLong = 1u << 1,
        AsRunLogOpenFailed = 1u << 2,
        AsRunLogWriteFailed = 1u << 3,
    };

    // An entry handed over by a caller, waiting for asRunLogQueue.
    struct PendingAsRunLogEntry
    {
        QString text;
        QString documentName;
        bool isProblem = false;
    };

    // On asRunLogQueue only.
    void writePendingAsRunLogEntries(HandOverList<PendingAsRunLogEntry>::Ticket ticket);
    void writeAsRunLogEntry(const QString &text, const QString &documentName, bool isProblem);
    void flushAsRunLogLines();
    void reportAsRunLogFailure(AsRunLogFailure kind, const QString &message);

    // On the main thread only.
    void appendLineToLogWindow(const QString &message, int32_t logLevel);

    // --- Used on asRunLogQueue only ---------------------------------------
    platform::DispatchQueuePtr m_asRunLogQueue;
    platform::DateFormatter m_asRunLogDateFormatter;          // the line's date, time and weekday
    platform::DateFormatter m_asRunLogFileNameDateFormatter;  // the file name's date
    PerSecondDateText m_asRunLogDateText{m_asRunLogDateFormatter};                 // both for the second
    PerSecondDateText m_asRunLogFileNameDateText{m_asRunLogFileNameDateFormatter}; // being written
    unsigned m_reportedAsRunLogFailures = 0;                  // AsRunLogFailure bits since the last write
    // Lines of the batch being written that go to one file, waiting for its
    // one open, append and close: a burst of entries costs the writer one
    // system call of each kind per file and batch, not per entry.
    QByteArray m_asRunLogLines;
    QString m_asRunLogLinesPath;          // their file
    QString m_asRunLogLinesFolder;        // the folder setting it was formed from
    QByteArray m_asRunLogLinesNativePath; // the file's path as the system takes it
    static constexpr qsizetype kAsRunLogLinesFlushSize = 64 * 1024;
    // Entries handed over and not yet taken by a write on asRunLogQueue, in
    // the order handed over; a wait on the queue that starts after an entry
    // is handed over ends after it is written.
    HandOverList<PendingAsRunLogEntry> m_pendingAsRunLogEntries;

    // --- Used on the main thread only -------------------------------------
    platform::DateFormatter m_technicalLogDateFormatter;
    QTextCharFormat m_logStringAttributes;  // font of the log window's lines
    std::unique_ptr<LogWindow> m_logWindow;

    Configuration m_configuration;
    QStringList m_startUpSteps;
    std::unique_ptr<VanteloDocumentController> m_vanteloDocumentController;
    std::unique_ptr<StartTimeNotificationObserver> m_startTimeNotificationObserver;
    std::unique_ptr<IdleSleepInhibitor> m_idleSleepInhibitor;
    std::unique_ptr<ResumePlaybackCache> m_resumePlaybackCache;
    std::unique_ptr<GPIGlobalController> m_gpiGlobalController;
    std::unique_ptr<PreferencesWindowController> m_preferencesWindowController;
    QList<std::shared_ptr<PlaybackController>> m_devicePlaybackControllers;
    std::unique_ptr<SwitcherControl> m_atemDeviceController;
    std::unique_ptr<KVRMIDIController> m_midiController; // while MIDI is on
    std::shared_ptr<KVRMIDIConnection> m_midiSourceConnection;
    std::shared_ptr<KVRMIDIConnection> m_midiDestinationConnection;
    PlaylistWindowControllerInterface *m_midiLearningWindowController = nullptr; // not owned
    std::unique_ptr<Scheduler> m_scheduler;
    std::unique_ptr<ClipInspectorWindowControllerInterface> m_clipInspectorWindowController;
    std::unique_ptr<ActionsController> m_actionsController;
    std::unique_ptr<TimeInformationsInterface> m_timeInformations;
    std::vector<std::unique_ptr<TimeInformationWindowControllerInterface>> m_timeInformationWindowControllers;
    QStringList m_audioLanguages;
    mutable QHash<QString, QImage> m_imagesCache;
    mutable QByteArray m_defaultSoundThumbnailData;
    mutable QByteArray m_defaultVideoThumbnailData;
    QLocale m_memoryUsageLocale;
    QList<std::weak_ptr<platform::Document>> m_documentsFrontToBack;
    std::weak_ptr<platform::Document> m_launchUntitledDocument; // until a file is opened
    QMenuBar *m_menuBar = nullptr; // owned by the log window
    QAction *m_showHideJogShuttleMenuItem = nullptr;  // owned by its menu
    QAction *m_enableSchedulingMenuItem = nullptr;    // owned by its menu
    QList<QMetaObject::Connection> m_defaultsObservations;
    bool m_jogShuttleIsHidden = true;
    bool m_hasTerminated = false; // applicationWillTerminate has run through terminate()

    // Any thread: the XML date formatter is read-only after construction.
    platform::DateFormatter m_XMLDateFormatter;

    // --- Performance monitor, folder watch, logo folder -------------------
    // Main thread only, except the two texts under m_logoMutex. Declared
    // last so that the timer and the stream go first when the object goes.
    void fsEventsCallback(const QList<platform::FileSystemEventStream::Event> &events);
    QString actionsFolderPath() const;
    double m_last3ReadPerformanceRatios[3] = {0, 0, 0};
    int32_t m_readPerformanceRatioCount = 0;
    double m_lastReadPerformanceRatio = 0;
    double m_last3DecompressionPerformanceRatios[3] = {0, 0, 0};
    int32_t m_decompressionPerformanceRatioCount = 0;
    double m_lastDecompressionPerformanceRatio = 0;
    double m_lastRenderingPerformanceRatio = 0;
    double m_lastOutputPerformanceRatio = 0;
    double m_lastMemoryPerformanceRatio = 0;
    QStringList m_logoFilenames;
    uint64_t m_logoScanGeneration = 0; // the latest scan started; older ones are dropped
    mutable std::mutex m_logoMutex;
    QString m_logoFolderPath;      // guarded by m_logoMutex
    QString m_defaultLogoFileName; // guarded by m_logoMutex
    std::unique_ptr<platform::FileSystemEventStream> m_fsEventsStream;
    platform::DispatchTimerPtr m_updatePerformanceTimer;
};
