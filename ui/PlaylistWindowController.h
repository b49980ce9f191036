#pragma once

#include "KVRIOLib/Utilities/KVRTimeFormatter.h"
#include "KVRIOLib/playout/PlaybackController_Delegate.h"
#include "platform/NotificationCenter.h"
#include "platform/Observer.h"
#include "playlist/PlaylistWindowControllerInterface.h"
#include "playlist/ResumePositionTracker.h"
#include "ui/ContextMenuDelegate.h"
#include "ui/DraggableTableView.h"
#include "ui/KVRSearchFieldEditorDelegate.h"
#include "ui/KeyboardAwareWindow.h"
#include "ui/MIDIAssignableButton_Delegate.h"
#include "ui/MIDIAssignableSegmentedControl_Delegate.h"
#include "ui/PlaybackProgressView_Protocol.h"
#include "ui/PlaylistTableModel.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class AnimatedSliderAppDelegate;
class CountersBackgroundView;
class FloatSlider;
class KVRColorView;
class KVRSearchFieldEditor;
class KVRTableViewWithMenu;
class LivePlaylistItem;
class MIDIAssignableButton;
class MIDIAssignableSegmentedControl;
class PatternView;
class PlaybackProgressView;
class PlaylistDocument;
class PlaylistTableCellView;
class QAction;
class QAbstractAnimation;
class QFileDialog;
class QMimeData;
class QComboBox;
class QDateTime;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class DocumentMenus;
class QPushButton;
class RateSlider;
class SegmentedControl;

// The window of one playlist document: the operator's console for that
// playlist. It shows the items in a table, drives the application's first
// player, shows the counters and the progress bars and, while its document
// is the one playing, is the player's delegate.
//
// One per PlaylistDocument, made by the document's window factory (the
// application installs it) and kept by the document until it closes. The
// window (a KeyboardAwareWindow) and every widget in it (the outlets below,
// whose names are the contract the window's other duties are written
// against) belong to the controller.
//
// Life:
//   1. the constructor (init) makes the window: awakeFromNib and
//      windowDidLoad run before any document is bound;
//   2. the document framework binds the document (setDocument): the
//      window observes its "loop", "chain", "cueMode" and
//      "isUsedByTheScheduler";
//   3. the player makes the window its delegate while an item of its
//      document plays;
//   4. on close, windowWillClose detaches the window from everything shared
//      (player, notices, defaults, the document's keys, inspector,
//      scheduler); the destructor ends the time-information observation.
// Every observation ends in windowWillClose or when the controller goes, so
// a closed window is never called.
//
// The class is split by topic over several files:
//   PlaylistWindowController.cpp                life, document binding, observation
//   PlaylistWindowControllerLayout.cpp          the window's widgets (its interface file)
//   PlaylistWindowControllerSettings.cpp        defaults, player settings, lock, access rules
//   PlaylistWindowControllerWindowDelegate.cpp  window delegate, inspector feed, selection
//                                               line, the table, small accessors
//   PlaylistWindowControllerPlayerDelegate.cpp  the player's delegate: item statuses, as-run
//                                               lines, clip actions, counters, resume point
//   PlaylistWindowControllerTable.cpp           the table's data source, clipboard, drag
//                                               and drop, deleting, item count, counter
//                                               reset, the progress bars' answers
//   PlaylistWindowControllerAddFiles.cpp        adding files, folders and playlist files
//   PlaylistWindowControllerTransport.cpp       play and cue requests, the transport
//                                               control, skips, the scheduler's and the
//                                               switcher's entry points
//   PlaylistWindowControllerMIDI.cpp            MIDI learn for the controls and clips,
//                                               the clips' MIDI notes
//   PlaylistWindowControllerSearch.cpp          search bar, scrolling to the reading position,
//                                               auto-follow, scrub pop-over, offline re-check
//   PlaylistWindowControllerEditing.cpp         editing commands, sheets, details level,
//                                               counter menu, switches, frame grab
//   PlaylistWindowControllerClipMenu.cpp        the clip menu and its commands
//   PlaylistWindowControllerKeyboard.cpp        keyboard map, speed area, jog/shuttle,
//                                               five seconds before the end
//
// Threads: main thread only (asserted at the entry points). Notices,
// defaults changes, key observation and the player's delegate calls all
// arrive there.
class PlaylistWindowController : public QObject,
                                 public PlaylistWindowControllerInterface,
                                 public PlaybackController_Delegate,
                                 public PlaybackProgressView_Protocol,
                                 public MIDIAssignableButton_Delegate,
                                 public MIDIAssignableSegmentedControl_Delegate,
                                 public ContextMenuDelegate,
                                 public KeyboardAwareWindow_Delegate,
                                 public DraggableTableViewDataSource,
                                 public PlaylistTableModelDataSource,
                                 public KVRSearchFieldEditorDelegate,
                                 private platform::Observer
{
    Q_OBJECT

public:
    // The face of the big counters; registered from the system's fonts
    // under this family name.
    static inline const QString kBigCounterFontFamily = QStringLiteral("Arial Narrow Bold");
    static constexpr int kBigCounterFontPointSize = 34;
    // The segments of the transport control, left to right.
    enum TransportSegment : int { PreviousSegment = 0, StopSegment, PauseSegment, PlaySegment, NextSegment };

    // init: makes the window and its widgets (awakeFromNib, windowDidLoad)
    // and starts observing the defaults, the notices and the time
    // information.
    explicit PlaylistWindowController(QObject *parent = nullptr);
    ~PlaylistWindowController() override;

    PlaylistWindowController(const PlaylistWindowController &) = delete;
    PlaylistWindowController &operator=(const PlaylistWindowController &) = delete;

    // The document the window shows; null while none is bound.
    std::shared_ptr<PlaylistDocument> playlistDocument() const;

    // --- platform::WindowController -----------------------------------------
    void showWindow() override;
    // Closes the window for good (the document is closing): windowWillClose
    // runs once, without asking.
    void close() override;
    QRectF windowFrame() const override;
    void setWindowFrame(const QRectF &frame, bool display) override;

    // --- Creation steps (PlaylistWindowController.cpp) ------------------------
    void awakeFromNib();
    void windowDidLoad();

    // --- Defaults and player settings (PlaylistWindowControllerSettings.cpp) --

    // A change of the user defaults: follows "updateAbsoluteStartTimes".
    void userDefaultsDidChange();
    // The player's format description in playerDescriptionLabel (when it has
    // one), then the alpha key button.
    void videoPlayerSettingsDidChange() override;
    void updateKeyButtonState();
    static bool alphaKeyIsOffered(const PlaybackController *player);
    void alphaKeyValueChanged(const platform::Notification &notification);
    void controlsLockedValueChanged(const platform::Notification &notification);
    void playersArrayChanged(const platform::Notification &notification);
    // The lock button and the playback controls; animate has no effect.
    void setDisablePlaybackControls(bool disable, bool animate);
    void lockUnlockButtonPushed();

    // The hidden node pop-up: filled with nothing and never shown.
    void fillNodeSelectionPopUpButton();
    void nodeSelectionPopUpButtonDidChange();
    void resizeNodePopUpButton();

    // Whether the transport may act: the player is not locked.
    bool shouldAllowPlaybackControls() const;
    // Whether the playlist may be edited: the player is not locked, or this
    // window is not the player's delegate (a lock freezes only the playlist
    // on air).
    bool shouldAllowPlaylistEditing() const;

    // --- Document keys ------------------------------------------------------
    void loopValueChanged();
    void chainValueChanged();
    // Cue mode on switches loop and chain off first.
    void cueValueChanged();
    // Locks the player exactly while the scheduler uses the document.
    void isUsedByTheSchedulerValueChanged();

    // --- Window delegate (PlaylistWindowControllerWindowDelegate.cpp) --------
    void windowDidBecomeMain() override;
    void windowDidResignMain() override;
    bool windowShouldClose() override;
    void windowWillClose() override;
    void mouseDown(QMouseEvent *event) override;
    bool keyDown(QKeyEvent *event) override;
    bool widgetKeepsKey(const QWidget *widget, const QKeyEvent *event) const override;

    // --- Clip inspector feed -------------------------------------------------
    void updateClipInspectorContents();
    void updateClipInspectorContentsWithContextualAction();
    bool isLastClickedRowSelected() const;
    // Moves the window below and right of the last playlist window shown.
    void cascadeFromLastShownWindow();
    static constexpr int kCascadeStep = 24;
    // The clip menu's editing commands act on the selection: a click on a
    // row outside it selects that row alone first.
    void selectLastClickedRowForContextualCommand();
    void setLastClickedRow(int64_t row) { m_lastClickedRow = row; }
    int64_t lastClickedRow() const { return m_lastClickedRow; }

    // --- Selection line and table --------------------------------------------
    void updateSelectedClipsTextField();
    // The table's selection changed: the selection line and the inspector.
    void tableViewSelectionDidChange();
    int64_t numberOfClipsInTableView() const override;
    platform::IndexSet selectedRowIndexes() const;

    // --- PlaylistWindowControllerInterface ------------------------------------
    bool playClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds) override;
    bool playClipAtIndex(int64_t index, double positionInSeconds) override;
    bool cueClip(const std::shared_ptr<PlaylistItem> &item, double positionInSeconds, bool holdLastFrame) override;
    bool startPlaybackAtPlaylistPosition(double positionInSeconds, bool cue) override;
    void playlistDidChangeForItem(const std::shared_ptr<PlaylistItem> &item, int32_t changeType) override;
    void reloadDurationAndInOutPoints() override;
    void reloadClipTableView() override; // also the table view's data source
    void selectRowsAtIndexes(const platform::IndexSet &indexes) override;
    void setCurrentlyPlayingClip(const std::shared_ptr<PlaylistItem> &item) override;
    std::shared_ptr<PlaylistItem> currentlyPlayingClip() const override { return m_currentlyPlayingClip; }
    void stopPlaybackButtonPushed() override;
    void releasePauseButtonPushed() override;
    void playButtonPushed() override;
    void pauseButtonPushed() override;
    void randomize(const void *sender) override;
    // The counters: written by the reset and by every tick while the
    // window is the player's delegate; the scheduler and the scripting
    // layer read them.
    double remainingPlaylistTimeInSeconds() const override { return m_remainingPlaylistTimeInSeconds; }
    double elapsedPlaylistTimeInSeconds() const override { return m_elapsedPlaylistTimeInSeconds; }
    double remainingItemTimeInSeconds() const override { return m_remainingItemTimeInSeconds; }
    double elapsedItemTimeInSeconds() const override { return m_elapsedItemTimeInSeconds; }
    void setRemainingPlaylistTimeInSeconds(double seconds) { m_remainingPlaylistTimeInSeconds = seconds; }
    void setElapsedPlaylistTimeInSeconds(double seconds) { m_elapsedPlaylistTimeInSeconds = seconds; }
    void setRemainingItemTimeInSeconds(double seconds) { m_remainingItemTimeInSeconds = seconds; }
    void setElapsedItemTimeInSeconds(double seconds) { m_elapsedItemTimeInSeconds = seconds; }
    void positionWindowAsCurrent() override;
    void positionWindowAsNext() override;
    KVREnginePlaybackStatus playbackStatus() const override { return m_playbackStatus; }
    void updateOfflineClips() override;
    void cueSelectedClip(const void *sender) override;
    void playSelectedClip(const void *sender) override;
    void reCueCurrentClip(const void *sender) override;
    void rePlayCurrentClip(const void *sender) override;
    void cueNextClip(const void *sender) override;
    void skipToNextButtonPushed() override;
    void skipToPreviousButtonPushed() override;
    void doubleClick(const void *sender) override;
    bool autoFollowPlayback() const override { return m_autoFollowPlayback; }
    void setAutoFollowPlayback(bool autoFollowPlayback) override;
    bool isPlayerDelegate() const override { return m_isPlayerDelegate; }
    // The application's first player, taken on first use (which also sets
    // the alpha key button from it); the same player afterwards. Null while
    // the application has none.
    PlaybackController *videoPlayer() const override;
    int64_t selectedRow() const override;
    int64_t numberOfRows() const override;
    bool receivedMIDINote(int32_t note, int32_t channel) override;
    void ATEMDeviceDidConnect(const void *device) override;
    void ATEMDeviceDidDisconnect(const void *device) override;
    void ATEMTriggeredPlaybackStartForDevice(const void *device) override;
    void ATEMTriggeredPlaybackStopForDevice(const void *device) override;

    // Window calls that the application's menus make.
    void findNextClip() override;
    void findPreviousClip() override;
    void now(const void *sender) override;
    void showJogShuttle() override;
    void hideJogShuttle() override;
    void checkForMissingClips(const void *sender) override;

    // --- Transport (PlaylistWindowControllerTransport.cpp) -----------------------

    // The transport control's action: the selected segment's as-run line
    // ("MANUAL ...") and then its operation; nothing for an empty playlist.
    void playbackControlsPushed(const void *sender);
    // Re-cues the current clip (reCueCurrentClip).
    void reCueButtonPushed();
    // The width positionWindowAsCurrent and positionWindowAsNext give the
    // window; the next playlist's window stands that far to the right. The
    // window reaches its place at the end of a short animation.
    static constexpr int kPositionedWindowWidth = 480;
    // The row the table's last double click hit (-1 for none); doubleClick
    // with the table as sender plays that row.
    void setTableClickedRow(int64_t row) { m_tableClickedRow = row; }

    // --- MIDI learn (PlaylistWindowControllerMIDI.cpp) ---------------------------

    // The sheets' return codes: a note received (or OK), cancelled.
    static constexpr int kMIDISheetReceived = -1000;
    static constexpr int kMIDISheetCancelled = -1001;
    // Wires the two MIDI sheets and adds the MIDI items to the controls' and
    // the clips' menus (once, at load).
    void setUpMIDIMenusAndSheets();
    // Learning: the next note received is stored for the current control
    // (control index 1 to 5) or, for control index 0, in the learning clip.
    void assignMIDINote(const void *sender);
    void assignMIDINoteToClip(const void *sender);
    void cancelMIDIAssignment(const void *sender);
    void midiAssignmentSheetDidEnd(int returnCode);
    void clearMIDINote(const void *sender);
    void clearMIDINoteFromClip(const void *sender);
    // The clip's output note: the sheet's fields take channel 0 to 15 and
    // note 0 to 127; OK with a field empty or out of range keeps it open.
    void configureMIDIOutputForClip(const void *sender);
    void OKMIDIOutputConfigurationDialog(const void *sender);
    void cancelMIDIOutputConfigurationDialog(const void *sender);
    void midiConfigurationSheetDidEnd(int returnCode);
    bool learningMIDINote() const { return m_learningMIDINote; }
    int32_t learningMIDIControlIndex() const { return m_learningMIDIControlIndex; }
    int32_t learningMIDIControlPartIndex() const { return m_learningMIDIControlPartIndex; }
    std::shared_ptr<PlaylistItem> learningMIDIClip() const { return m_learningMIDIClip.lock(); }
    QAction *assignMIDINoteMenuItem() const { return m_assignMIDINoteMenuItem; }
    QAction *clearMIDINoteMenuItem() const { return m_clearMIDINoteMenuItem; }
    QAction *assignClipMIDINoteMenuItem() const { return m_assignClipMIDINoteMenuItem; }
    QAction *clearClipMIDINoteMenuItem() const { return m_clearClipMIDINoteMenuItem; }
    QAction *configureClipMIDIOutputMenuItem() const { return m_configureClipMIDIOutputMenuItem; }

    // --- PlaybackController_Delegate (PlaylistWindowControllerPlayerDelegate.cpp)
    //
    // The player calls these on the main thread while an item of this
    // window's document plays.

    // Becomes the delegate: the counters start from 0.
    void becomePlayerDelegate() override;
    // Every item back to not playing and unlocked, the counters reset, the
    // clip line empty, no current clip; the stored status stays.
    void relinquishPlayerDelegate() override;
    // A new item on air (none: the counters reset): its status, the
    // scheduler's start notice for the first item of a run, the clip's MIDI
    // note, the "CLIP START" line, its actions, the duration and clip line.
    void playbackItemDidChange(const std::shared_ptr<PlaylistItem> &item) override;
    // Acts on a change only (a repeated status does nothing): the as-run
    // line, the current clip's status, the end notice, the resets. The
    // output only opening or closing (Closed to Stopped and back) is only
    // stored: nothing stopped on air.
    void playbackStatusDidChange(KVREnginePlaybackStatus status) override;
    // The document validates the item again.
    void errorOnItem(const std::shared_ptr<PlaylistItem> &item) override;
    void queuedItemsDidChange();
    std::shared_ptr<PlaylistItem> nextValidItemAfterItem(const std::shared_ptr<PlaylistItem> &item) const;

    // The time information of every tick (and once at creation): the
    // counters, the big fields, the bars, the resume point and the next due
    // action; only while the delegate and the player plays, is paused or
    // holds the first frame.
    void updatePlaybackTimer(const QVariantMap &timeInformation);
    // The item's first action at or after its in point becomes the next one
    // (none: -1).
    void startAnyOptionActionForPlaylistItem(const std::shared_ptr<PlaylistItem> &item);
    // Runs the next action when it is due: one per call.
    void executeActionsIfNeeded();
    // Brings the playing item's row into the reading position, animated
    // (PlaylistWindowControllerSearch.cpp); nothing when the current clip is
    // not one of the document's items.
    void scrollToPlayingItem();

    // --- PlaybackProgressView_Protocol ----------------------------------------
    void setMoviePosition(float fraction, PlaybackProgressView *sender) override;
    void mouseDownInProgressView(PlaybackProgressView *view) override;
    void mouseUpInProgressView(PlaybackProgressView *view) override;
    void showScrubView(PlaybackProgressView *view) override;
    void updateScrubTimeInformationsWithPosition(double positionInSeconds, double remainingInSeconds) override;

    // --- Menus of the controls -------------------------------------------------
    QMenu *contextualMenuForButton(MIDIAssignableButton *button) override;
    QMenu *contextualMenuForSegmentAtIndex(int32_t segment) override;
    QMenu *tableView(KVRTableViewWithMenu *table, const platform::IndexSet &rows) override;

    // --- The table (PlaylistWindowControllerTable.cpp) --------------------------
    //
    // The table's format of items on the clipboard and in drags: the binary
    // property list of PlaylistItem::archivedDataWithItems.
    static inline const QString kPlaylistItemsDragInfoType = QStringLiteral("PlaylistItemsDragInfoTypeVNTV3");
    // The desktop's list of file names: local file URLs.
    static inline const QString kFilenamesType = QStringLiteral("text/uri-list");

    DraggableTableView *playlistTableView() const { return m_tableView; }
    PlaylistTableModel *tableModel() const { return m_tableModel; }
    // The one delegate that paints every row of the table.
    PlaylistTableCellView *tableCellView() const { return m_tableCellView; }
    // The row height of a details level: 0 small, 1 medium, 2 (or any other
    // value) large.
    static int rowHeightForDetailsLevel(uint64_t detailsLevel);

    // PlaylistTableModelDataSource.
    int64_t numberOfRowsInTableView() const override;
    std::shared_ptr<PlaylistItem> tableViewObjectValueForRow(int64_t row) const override;
    int tableViewHeightOfRow(int64_t row) const override;

    // The document's history; null without a document.
    platform::UndoManager *windowWillReturnUndoManager() const;
    uint64_t detailsLevel() const;
    bool thumbnailsViewMode() const;
    bool playlistIsInChainMode() const;
    // A selected row holds the playing item.
    bool selectedRowIsPlaying() const override;

    // The window whose rows were last written to a clipboard or a drag (by
    // copyRowsToPasteboard); null when none is or that window is gone. One
    // for the whole process; it owns nothing.
    static PlaylistWindowController *dragSourceWindow();
    static void setDragSourceWindow(PlaylistWindowController *window);

    // Clipboard and drag and drop. The pasteboards are the data a clipboard
    // or a drag carries; the caller owns them.
    bool copyRowsToPasteboard(const platform::IndexSet &rows, QMimeData *pasteboard) override;
    bool pasteRowsFromPasteboard(const QMimeData *pasteboard) override;
    bool tableViewWriteRowsWithIndexes(const platform::IndexSet &rows, QMimeData *pasteboard) override;
    DragOperation tableViewValidateDrop(const QMimeData *pasteboard, int64_t row, bool onRow, bool copyKey) override;
    bool tableViewAcceptDrop(const QMimeData *pasteboard, int64_t row, bool copyKey) override;
    bool tableViewDidDepositRowIndexes(const platform::IndexSet &rows, int64_t row, bool isACopy);
    void tableViewDraggingSessionEnded(DragOperation operation) override;
    // Removes the rows of the last drag (a drop on the desktop's trash);
    // only while editing is allowed. No desktop gesture reaches it here:
    // drags leaving the application only offer the copy.
    void clipDraggedToTrash();
    const platform::IndexSet &draggingRowIndexes() const { return m_draggingRowIndexes; }

    // --- Adding files, folders and playlists (PlaylistWindowControllerAddFiles.cpp)
    //
    // Files and folders dropped or chosen, added at the row (the end for -1
    // or a row past the end), in order: a folder adds its contents, in the
    // order the file system lists them (hidden entries left out), a
    // playlist file the items it holds, any other file a new item (an image
    // serving as another clip's logo is left out). The nested adds of one
    // add insert their items together at its end; then the start times, the
    // item count and the validation of every item follow once. Files that
    // cannot play are added and marked by the validation. True whenever a
    // document is bound: an entry that cannot be read is skipped and the
    // add goes on. Main thread.
    bool addFilesAndDirectoriesToPlaylist(const QList<QUrl> &urls, int64_t index);
    // One level of an add: the list filtered, each entry added at
    // addedIndex(), which moves past it. Outside an add it starts one.
    bool recursiveAddFilesAndDirectoriesToPlaylist(const QList<QUrl> &urls, int64_t index);
    // The URLs of the list that validateDirectoryURL accepts, in order; each
    // is recorded as accepted as soon as it is, so the later ones are tested
    // against it.
    QList<QUrl> filteredDirectoryURLs(const QList<QUrl> &urls);
    // False when the URL repeats one accepted at this level, lies inside a
    // folder accepted there, or is a folder holding an accepted one;
    // compared by path components of the paths as given (no resolution).
    bool validateDirectoryURL(const QUrl &url) const;
    // Whether the image stands beside another file of its base name and is
    // taken for that clip's logo ("useImagesAsLogos" on); the names are
    // compared without case and diacritics.
    bool isImageFileUsedAsLogoAtPath(const QString &path) const;
    // The document validates each of its items again.
    void validateAllPlaylistItems();
    const QList<QUrl> &recursivelyAddedDirectories() const { return m_recursivelyAddedDirectories; }
    // Folders nested deeper than this below a dropped entry are not entered.
    static constexpr int kMaximumFolderDepth = 64;

    // The open panel's filter: folders that are not packages, and files the
    // player can play.
    static bool panelShouldEnableURL(const QUrl &url);
    // Makes the dialog non-native and filters its entries through
    // panelShouldEnableURL (the others are shown disabled).
    static void installOpenPanelFilter(QFileDialog *panel);

    // Guards and deleting.
    // Editing is allowed and none of the items at the rows is locked (true
    // for no rows).
    bool canModifyPlaylistItemsAtIndexes(const platform::IndexSet &rows) const;
    // Refused with a beep while editing is not allowed; a selection holding
    // a playing or cued item is refused with the "Warning!" alert and
    // nothing goes. Then nothing is selected and the inspector follows.
    void removeSelectedObjects(const void *sender) override;
    void removeSelectedObjectsNamed(const QString &operationName) override;

    // Counters.
    void updateClipCountTextField();
    QString playlistDurationString() const;
    // The duration texts of the Playlist and Selection lines: timecode at
    // the player's rate (drop frame where the rate has it), counted as the
    // clip inspector counts its in point, out point and duration, so that a
    // clip shows the same figure in both.
    QString durationTimecodeString(double seconds) const;
    void resetCounters();
    // Reads the document's file change that waited while it was on air.
    void readPendingExternalChange();

    // The system beep of refusals; tests count beeps through their own
    // function. Answers the function it replaces; an empty one restores the
    // desktop's beep.
    static std::function<void()> setBeepFunction(std::function<void()> beep);
    void beep() override;
    platform::UndoManager *tableUndoManager() const override { return windowWillReturnUndoManager(); }

    // --- Splitting (PlaylistWindowControllerSplit.cpp) ------------------------
    //
    // Splits the item at the position (seconds on its media time line): the
    // item ends there (out point) and a copy with a new unique ID starts
    // there (in point), inserted right after it. One undo step takes back
    // both: the copy goes and the item gets its previous out point and
    // out-point flag again; Redo splits again. Nothing for an item that is
    // not in the window's document.
    void splitClip(const std::shared_ptr<PlaylistItem> &item, double position);


    // --- Editing commands (PlaylistWindowControllerEditing.cpp) ------------------
    //
    // Each command asks shouldAllowPlaylistEditing first: refused, addClips
    // does nothing and every other one beeps. Sheets and panels are
    // window-modal and opened without blocking; their ends run the rest.

    // The live-clip sheet's and the still-image sheet's codes: OK, Cancel.
    static constexpr int kSheetOK = 1;
    static constexpr int kSheetCancelled = 0;
    // Wires the sheets, the counter menu, the switches, the capture button,
    // the clip menu's inspector items and the window's Playlist menu (once,
    // at load).
    void setUpEditingCommands();

    // Files and folders chosen together, added at the selected row or at the
    // end; a refusal says nothing.
    void addClips(const void *sender);
    // One file, its links resolved, replaces each selected row, in
    // ascending order, through the document (one undo step).
    void replaceClip(const void *sender);

    // Live clips. A new one goes at the selected row (0 with none).
    void addLiveClip(const void *sender);
    // The live clips the contextual menu collected (its represented object).
    void editLiveClipMenuItemAction(QAction *menuItem);
    // Opens the live-clip sheet for the clips, or for a new clip when none.
    void showLiveClipViewForLiveClips(const QList<std::shared_ptr<LivePlaylistItem>> &clips);
    // Rebuilds the source pop-up from the configured sources (also on
    // "LiveSourcesDidChange").
    void updateLiveSourcePopupButton();
    void editLiveSourceMenuItemAction(const void *sender);
    // OK beeps and keeps the sheet open while its duration cannot be read.
    void makeLiveClipPanelOKButtonPushed(const void *sender);
    void makeLiveClipPanelCancelButtonPushed(const void *sender);
    void makeLiveClipSheetDidEnd(int returnCode);
    // The pop-up shows "<Multiple Values>" (no item chosen): the clips being
    // edited name different sources.
    bool livePopupButtonIsMixed() const { return m_livePopupButtonIsMixed; }

    // Offline placeholder clips: a save panel names the file (nothing is
    // written to it); a new name gives an offline item, an existing file one
    // not yet validated.
    void addOfflineClip(const void *sender);
    void offlineClipPanelDidEnd(bool accepted, const QList<QUrl> &urls);

    // Still images: the duration of the selected stills.
    void setImageDuration(const void *sender);
    // OK beeps and keeps the sheet open while its duration is not a positive
    // time.
    void okStillImageDurationPanel(const void *sender);
    void cancelStillImageDurationPanel(const void *sender);
    void stillImageDurationSheetDidEnd(int returnCode, const QList<std::shared_ptr<PlaylistItem>> &items);

    // Details level and the counter menu.
    void detailsLevelSegmentedControlPushed();
    void updateCounterContextualMenu();
    void showItemElapsedSelected(const void *sender);
    void showPlaylistElapsedSelected(const void *sender);
    void showItemRemainingSelected(const void *sender);
    void showPlaylistRemainingSelected(const void *sender);

    // Switches: the alpha key goes to the player; loop, chain and cue mode
    // are the document's (the buttons show them and set them).
    void alphaKeyButtonChanged(const void *sender);
    void loopControlPushed(const void *sender);
    void chainControlPushed(const void *sender);
    void cueControlPushed(const void *sender);
    void updateSwitchButtons();

    // The clip menu's commands (PlaylistWindowControllerClipMenu.cpp); each
    // does nothing while lastClickedRow() is not a row. The inspector item
    // with this tag edits one clip: enabled for one row only.
    static constexpr int kSingleClipMenuItemTag = 1;
    void revealInFinder(const void *sender);
    void setAttributesContextualTarget(const void *sender);
    void setInOutPointContextualTarget(const void *sender);
    QAction *attributesContextualMenuItem() const { return m_attributesContextualMenuItem; }
    QAction *inOutPointContextualMenuItem() const { return m_inOutPointContextualMenuItem; }
    QAction *copyContextualMenuItem() const { return m_copyContextualMenuItem; }
    QAction *pasteContextualMenuItem() const { return m_pasteContextualMenuItem; }
    QAction *removeContextualMenuItem() const { return m_removeContextualMenuItem; }
    // The window's menu of the editing commands.
    QMenu *playlistMenu() const { return m_playlistMenu; }
    // The File and Edit menus in front of it; they also title the window.
    DocumentMenus *documentMenus() const { return m_documentMenus; }

    // Frame grab: only while the player's delegate. The file is named after
    // the time of day (captureFileNameForDate) in "JPEGDestinationFolder";
    // "JPEGPlaySound" adds the sound "Grab".
    void captureCurrentFrame(const void *sender);
    void clearCaptureButton();
    static QString captureFileNameForDate(const QDateTime &date);
    // The system sounds; tests hear them through their own function.
    // Answers the function it replaces; an empty one restores the desktop's
    // (its bell).
    static std::function<void(const QString &name)> setPlaySoundFunction(std::function<void(const QString &name)> play);
    static void playSound(const QString &name);

    // --- Keyboard, jog/shuttle and speed (PlaylistWindowControllerKeyboard.cpp)
    //
    // keyDown (above) is the window's key map; keys the table keeps
    // (widgetKeepsKey) never reach it. The speed slider's raw value is
    // ln(rate x 10000) in single precision; kNormalSpeedRawValue marks normal
    // speed (RateSlider::kNormalSpeedMark). The speed area (speedView) is
    // shown and hidden for every window at once by the application; the table
    // gives it kSpeedViewHeight.
    static constexpr int kSpeedViewHeight = 49;
    // Plays the clip before the current one (or before the selected or
    // first valid one), five seconds before its end; nothing without one.
    void goFiveSecondsBeforeEndOfPreviousClip();
    // Plays the current clip five seconds before its end, or the next valid
    // one when less than five seconds are left; without a current clip the
    // selected (or first valid) one.
    void goFiveSecondsBeforeEndOfCurrentClip();
    // The rate a speed step gives: the rate to the nearest tenth, clamped to
    // 0.2 (down) or 3.2 (up), then one tenth lower or higher.
    static float steppedSpeed(float rate, bool up);
    void stepSpeed(bool up);
    void speedValueChanged(const void *sender);
    void updateSpeedSliderInterface();
    void jogShuttleValueChanged(const void *sender);
    void restoreMovieSpeedFromPreferences();
    void setReturningStandardMovieRateToFalse();
    void setReturningJoggleToZeroToFalse();
    void userStartedDraggingSlider(const void *sender);
    void userStoppedDraggingSlider(const void *sender);
    bool speedAreaShown() const { return m_speedAreaShown; }
    // The running show or hide animation of the speed area, if any.
    QAbstractAnimation *speedViewAnimation() const;

    // --- Pieces of other duties the creation steps call ----------------------
    void setUpSpeedArea();
    void playlistBoundsChanged();

    // --- Search, scrolling and the offline re-check (PlaylistWindowControllerSearch.cpp)
    //
    // The reading position: the row stands a quarter of the visible rows
    // below the top. Nothing for a row outside the list. Animated: 0.3 s
    // (scrollAnimation() while it runs), during which scroll changes are not
    // the operator's; at the end activePlaylistBoundsChangedNotification
    // runs. A call while the window's own animation runs replaces it: the
    // new scroll starts from where that one has got to.
    void scrollClipToCenter(int32_t row, bool animation);
    // The scroll position scrollClipToCenter gives the row: the row's y
    // minus n rows, n = floor(floor(H / h) / 4) for the viewport height H and
    // the row height h, never below 0.
    static int readingPositionForRow(int rowY, int rowHeight, int viewportHeight);
    void activePlaylistBoundsChangedNotification();
    QAbstractAnimation *scrollAnimation() const;

    // Search bar. performFindPanelAction: 1 show the bar, 2 next, 3 previous.
    void showSearchView(const void *sender);
    void hideSearchView(const void *sender);
    void performFindPanelAction(int tag) override;
    // Segment 1 finds the next clip, segment 0 the previous one.
    void findPreviousNextSoundClipSegmentedControlPushed(int segment);
    // Case-blind; an empty pattern is contained in nothing.
    static bool stringContainsString(const QString &text, const QString &pattern);
    void searchFieldChanged(const void *sender);
    // The image the wrap sign shows: "returnToBeginning" or "returnToEnding".
    QString returnToBeginningEndingImageName() const { return m_returnToBeginningEndingImageName; }
    // The search bar's fade and the wrap sign while they run; null otherwise.
    QAbstractAnimation *searchViewAnimation() const;
    QAbstractAnimation *wrapSignAnimation() const;
    // The window's Find, Find Next and Find Previous items (tags 1, 2, 3).
    QList<QAction *> findMenuItems() const { return m_findMenuItems; }

    // --- Members other duties read ----------------------------------------------
    bool yosemiteInterface() const { return m_yosemiteInterface; }
    bool showPlaylistRemaining() const { return m_showPlaylistRemaining; }
    bool showPlaylistElapsed() const { return m_showPlaylistElapsed; }
    bool updateAbsoluteStartTimes() const { return m_updateAbsoluteStartTimes; }
    int32_t movedRow() const { return m_movedRow; }
    bool pauseAfterScrubbing() const { return m_pauseAfterScrubbing; }
    int32_t addedIndex() const { return m_addedIndex; }
    int32_t nextActionIndex() const { return m_nextActionIndex; }
    double lastSavedItemPosition() const { return m_resumePositionTracker.lastSavedItemPosition(); }
    bool boundsChangedNotificationsEnabled() const { return m_boundsChangedNotificationsEnabled; }
    QList<std::shared_ptr<LivePlaylistItem>> liveClipsBeingEdited() const { return m_liveClipsBeingEdited; }
    void setLiveClipsBeingEdited(const QList<std::shared_ptr<LivePlaylistItem>> &clips) { m_liveClipsBeingEdited = clips; }
    QString lastOfflineClipName() const { return m_lastOfflineClipName; }
    void setLastOfflineClipName(const QString &name) { m_lastOfflineClipName = name; }
    // The switcher connection last used: only compared (it lives in the
    // application layer).
    const void *lastUsedATEMDeviceController() const { return m_lastUsedATEMDeviceController; }
    void setLastUsedATEMDeviceController(const void *device) { m_lastUsedATEMDeviceController = device; }
    const KVRTimeFormatter &offlineDurationFormatter() const { return m_offlineDurationFormatter; }
    const KVRTimeFormatter &elapsedTextFormatter() const { return m_elapsedTextFormatter; }
    const KVRTimeFormatter &liveClipTimeFormatter() const { return m_liveClipTimeFormatter; }
    // Whether the big counters got the narrow bold face (false: the default
    // bold face stands in, the font being missing).
    static bool isBigCounterFontAvailable();

    // --- Outlets -----------------------------------------------------------------
    KeyboardAwareWindow *window() const { return m_window; }
    DraggableTableView *tableView() const { return m_tableView; }
    // The table scrolls its own rows: it is its own scroll view.
    DraggableTableView *playlistScrollView() const { return m_tableView; }
    static constexpr int clipInfoTableColumn = 0;
    QWidget *playlistContainerView() const { return m_playlistContainerView; }
    PatternView *patternView() const { return m_patternView; }
    QLabel *dropVideoPlaylistHereImageView() const { return m_dropVideoPlaylistHereImageView; }
    PlaybackProgressView *clipPlaybackProgressView() const { return m_clipPlaybackProgressView; }
    PlaybackProgressView *clipPlaybackAccurateProgressView() const { return m_clipPlaybackAccurateProgressView; }
    PlaybackProgressView *playlistPlaybackProgressView() const { return m_playlistPlaybackProgressView; }
    MIDIAssignableSegmentedControl *playbackControlsSegmentedControl() const { return m_playbackControlsSegmentedControl; }
    MIDIAssignableButton *alphaKeyButton() const { return m_alphaKeyButton; }
    MIDIAssignableButton *chainButton() const { return m_chainButton; }
    MIDIAssignableButton *cueButton() const { return m_cueButton; }
    MIDIAssignableButton *loopButton() const { return m_loopButton; }
    // One button: it shows the lock (checked, locked image) and works it.
    QPushButton *enablePlaybackControlsButton() const { return m_lockButton; }
    QPushButton *lockUnlockButton() const { return m_lockButton; }
    QPushButton *captureButton() const { return m_captureButton; }
    SegmentedControl *detailsLevelSegmentedControl() const { return m_detailsLevelSegmentedControl; }
    QLabel *elapsedTextField() const { return m_elapsedTextField; }
    QLabel *durationTextField() const { return m_durationTextField; }
    QLabel *elapsedBigTextField() const { return m_elapsedBigTextField; }
    QLabel *remainingBigTextField() const { return m_remainingBigTextField; }
    QLabel *clipInfoTextField() const { return m_clipInfoTextField; }
    QLabel *clipCountTextField() const { return m_clipCountTextField; }
    QLabel *selectedClipCountTextField() const { return m_selectedClipCountTextField; }
    CountersBackgroundView *countersBackgroundView() const { return m_countersBackgroundView; }
    QLabel *playerDescriptionLabel() const { return m_playerDescriptionLabel; }
    QComboBox *nodeSelectionPopUpButton() const { return m_nodeSelectionPopUpButton; }
    QAction *playlistElapsedContextualMenuItem() const { return m_playlistElapsedContextualMenuItem; }
    QAction *playlistRemainingContextualMenuItem() const { return m_playlistRemainingContextualMenuItem; }
    QAction *itemElapsedContextualMenuItem() const { return m_itemElapsedContextualMenuItem; }
    QAction *itemRemainingContextualMenuItem() const { return m_itemRemainingContextualMenuItem; }
    QMenu *countersContextualMenu() const { return m_countersContextualMenu; }
    QMenu *playbackControlsContextualMenu() const { return m_playbackControlsContextualMenu; }
    QMenu *clipContextualMenu() const { return m_clipContextualMenu; }
    QAction *editLiveClipMenuItem() const { return m_editLiveClipMenuItem; }
    QAction *revealInFinderMenuItem() const { return m_revealInFinderMenuItem; }
    QDialog *stillImageDurationPanel() const { return m_stillImageDurationPanel; }
    QLineEdit *stillImageDurationTextField() const { return m_stillImageDurationTextField; }
    QDialog *makeLiveClipPanel() const { return m_makeLiveClipPanel; }
    QLineEdit *liveClipTitleField() const { return m_liveClipTitleField; }
    QComboBox *livePopupButton() const { return m_livePopupButton; }
    QLineEdit *liveClipDurationField() const { return m_liveClipDurationField; }
    QDialog *midiAssignmentWindow() const { return m_midiAssignmentWindow; }
    QDialog *midiOutputConfigurationWindow() const { return m_midiOutputConfigurationWindow; }
    QLineEdit *midiOutputChannelTextField() const { return m_midiOutputChannelTextField; }
    QLineEdit *midiOutputNoteTextField() const { return m_midiOutputNoteTextField; }
    QWidget *offlineAccessoryView() const { return m_offlineAccessoryView; }
    QLineEdit *offlineDurationTextField() const { return m_offlineDurationTextField; }
    KVRSearchFieldEditor *searchField() const { return m_searchField; }
    KVRColorView *searchView() const { return m_searchView; }
    KVRColorView *returnToBeginningEndingView() const { return m_returnToBeginningEndingView; }
    QLabel *matchNumberLabel() const { return m_matchNumberLabel; }
    QLabel *returnToBeginningEndingImageView() const { return m_returnToBeginningEndingImageView; }
    QFrame *scrubPopover() const { return m_scrubPopover; }
    QLabel *scrubPositionField() const { return m_scrubPositionField; }
    QLabel *scrubRemainingField() const { return m_scrubRemainingField; }
    QLabel *scrubClipTitleField() const { return m_scrubClipTitleField; }
    QWidget *speedView() const { return m_speedView; }
    FloatSlider *timeSlider() const { return m_timeSlider; }
    RateSlider *speedSlider() const { return m_speedSlider; }
    FloatSlider *jogShuttleSlider() const { return m_jogShuttleSlider; }
    QLabel *speedField() const { return m_speedField; }
    AnimatedSliderAppDelegate *joggleAnimatedSliderAppDelegate() const { return m_joggleAnimatedSliderAppDelegate; }

private:
    // platform::Observer: the document's four keys.
    void observeValue(const QString &keyPath, platform::Observable &object, const platform::ObservedChange &change,
                      const void *context) override;
    // WindowController: the framework attached or detached the document.
    void documentDidChange() override;
    // Binds the document now attached (null: none).
    void setDocument(const std::shared_ptr<PlaylistDocument> &document);
    void stopObservingDocumentKeys();

    void buildWindow();          // PlaylistWindowControllerLayout.cpp
    void registerBigCounterFont();
    void observeNotifications();
    void stopObservingNotifications();
    void observeTimeInformation();
    void showTransportImages(bool keyWindow);
    void lockPlayer(bool locked);
    static QImage windowImageNamed(const QString &name);

    // --- The window and its widgets (owned through m_window) ----------------
    KeyboardAwareWindow *m_window = nullptr;
    PlaylistTableModel *m_tableModel = nullptr;
    DraggableTableView *m_tableView = nullptr;
    PlaylistTableCellView *m_tableCellView = nullptr;
    QWidget *m_playlistContainerView = nullptr;
    PatternView *m_patternView = nullptr;
    QLabel *m_dropVideoPlaylistHereImageView = nullptr;
    PlaybackProgressView *m_clipPlaybackProgressView = nullptr;
    PlaybackProgressView *m_clipPlaybackAccurateProgressView = nullptr;
    PlaybackProgressView *m_playlistPlaybackProgressView = nullptr;
    MIDIAssignableSegmentedControl *m_playbackControlsSegmentedControl = nullptr;
    MIDIAssignableButton *m_alphaKeyButton = nullptr;
    MIDIAssignableButton *m_chainButton = nullptr;
    MIDIAssignableButton *m_cueButton = nullptr;
    MIDIAssignableButton *m_loopButton = nullptr;
    QPushButton *m_lockButton = nullptr;
    QPushButton *m_captureButton = nullptr;
    SegmentedControl *m_detailsLevelSegmentedControl = nullptr;
    QLabel *m_elapsedTextField = nullptr;
    QLabel *m_durationTextField = nullptr;
    QLabel *m_elapsedBigTextField = nullptr;
    QLabel *m_remainingBigTextField = nullptr;
    QLabel *m_clipInfoTextField = nullptr;
    QLabel *m_clipCountTextField = nullptr;
    QLabel *m_selectedClipCountTextField = nullptr;
    CountersBackgroundView *m_countersBackgroundView = nullptr;
    QLabel *m_playerDescriptionLabel = nullptr;
    QComboBox *m_nodeSelectionPopUpButton = nullptr;
    QMenu *m_countersContextualMenu = nullptr;
    QAction *m_playlistElapsedContextualMenuItem = nullptr;
    QAction *m_playlistRemainingContextualMenuItem = nullptr;
    QAction *m_itemElapsedContextualMenuItem = nullptr;
    QAction *m_itemRemainingContextualMenuItem = nullptr;
    QMenu *m_playbackControlsContextualMenu = nullptr;
    QMenu *m_clipContextualMenu = nullptr;
    QAction *m_editLiveClipMenuItem = nullptr;
    QAction *m_revealInFinderMenuItem = nullptr;
    QDialog *m_stillImageDurationPanel = nullptr;
    QLineEdit *m_stillImageDurationTextField = nullptr;
    QDialog *m_makeLiveClipPanel = nullptr;
    QLineEdit *m_liveClipTitleField = nullptr;
    QComboBox *m_livePopupButton = nullptr;
    QLineEdit *m_liveClipDurationField = nullptr;
    QDialog *m_midiAssignmentWindow = nullptr;
    QDialog *m_midiOutputConfigurationWindow = nullptr;
    QLineEdit *m_midiOutputChannelTextField = nullptr;
    QLineEdit *m_midiOutputNoteTextField = nullptr;
    QWidget *m_offlineAccessoryView = nullptr;
    QLineEdit *m_offlineDurationTextField = nullptr;
    KVRSearchFieldEditor *m_searchField = nullptr;
    KVRColorView *m_searchView = nullptr;
    KVRColorView *m_returnToBeginningEndingView = nullptr;
    QLabel *m_matchNumberLabel = nullptr;
    QLabel *m_returnToBeginningEndingImageView = nullptr;
    QFrame *m_scrubPopover = nullptr;
    QLabel *m_scrubPositionField = nullptr;
    QLabel *m_scrubRemainingField = nullptr;
    QLabel *m_scrubClipTitleField = nullptr;
    QWidget *m_speedView = nullptr;
    FloatSlider *m_timeSlider = nullptr;
    RateSlider *m_speedSlider = nullptr;
    FloatSlider *m_jogShuttleSlider = nullptr;
    QLabel *m_speedField = nullptr;
    AnimatedSliderAppDelegate *m_joggleAnimatedSliderAppDelegate = nullptr;
    KVRTimeFormatter m_offlineDurationFormatter;
    KVRTimeFormatter m_elapsedTextFormatter; // elapsedTextField and durationTextField
    KVRTimeFormatter m_liveClipTimeFormatter;

    // --- State ------------------------------------------------------------------
    KVREnginePlaybackStatus m_playbackStatus = KVREnginePlaybackStatusStopped;
    int32_t m_movedRow = -1;
    platform::IndexSet m_draggingRowIndexes; // the rows of the last drag started here
    bool m_pauseAfterScrubbing = false;
    int32_t m_addedIndex = -1;
    QList<QUrl> m_recursivelyAddedDirectories; // accepted at the current level of an add
    // The add in progress, across its nested levels.
    struct FolderAdd
    {
        int depth = 0;                  // levels entered; 0 while no add runs
        QSet<QString> enteredFolders;   // canonical paths: each folder is listed once
        QSet<QString> refusedFolders;   // logged once each
        QList<std::shared_ptr<PlaylistItem>> pendingItems; // inserted together at the end
        int64_t pendingRow = 0;         // where the first of them goes
    };
    FolderAdd m_folderAdd;
    std::shared_ptr<PlaylistItem> m_currentlyPlayingClip;
    mutable PlaybackController *m_videoPlayer = nullptr; // not owned; taken on first use
    bool m_isPlayerDelegate = false;
    bool m_speedAreaShown = false;
    QPointer<QAbstractAnimation> m_speedViewAnimation;
    bool m_showPlaylistRemaining = false;
    bool m_showPlaylistElapsed = false;
    bool m_updateAbsoluteStartTimes = false;
    QString m_lastOfflineClipName;
    int64_t m_lastClickedRow = -1;
    bool m_autoFollowPlayback = false;
    bool m_boundsChangedNotificationsEnabled = true;
    int32_t m_nextActionIndex = -1;
    ResumePositionTracker m_resumePositionTracker; // when the resume point is rewritten
    double m_remainingPlaylistTimeInSeconds = 0;
    double m_elapsedPlaylistTimeInSeconds = 0;
    double m_remainingItemTimeInSeconds = 0;
    double m_elapsedItemTimeInSeconds = 0;
    QList<std::shared_ptr<LivePlaylistItem>> m_liveClipsBeingEdited;
    bool m_yosemiteInterface = true; // only the current look exists here
    const void *m_lastUsedATEMDeviceController = nullptr; // only compared
    int64_t m_tableClickedRow = -1; // the table's double-clicked row, for doubleClick
    bool m_learningMIDINote = false;
    int32_t m_learningMIDIControlIndex = 0;
    int32_t m_learningMIDIControlPartIndex = 0;
    std::weak_ptr<PlaylistItem> m_learningMIDIClip; // a clip removed meanwhile stores nothing
    int32_t m_lastReceivedMIDINote = 0;
    int32_t m_lastReceivedMIDIChannel = 0;
    bool m_livePopupButtonIsMixed = false;
    QAction *m_attributesContextualMenuItem = nullptr;
    QAction *m_inOutPointContextualMenuItem = nullptr;
    QAction *m_copyContextualMenuItem = nullptr;
    QAction *m_pasteContextualMenuItem = nullptr;
    QAction *m_removeContextualMenuItem = nullptr;
    QMenu *m_playlistMenu = nullptr;
    DocumentMenus *m_documentMenus = nullptr;
    QAction *m_assignMIDINoteMenuItem = nullptr;
    QAction *m_clearMIDINoteMenuItem = nullptr;
    QAction *m_assignClipMIDINoteMenuItem = nullptr;
    QAction *m_clearClipMIDINoteMenuItem = nullptr;
    QAction *m_configureClipMIDIOutputMenuItem = nullptr;
    QPointer<QAbstractAnimation> m_scrollAnimation;
    QPointer<QAbstractAnimation> m_searchViewAnimation;
    QPointer<QAbstractAnimation> m_wrapSignAnimation;
    QString m_returnToBeginningEndingImageName;
    QList<QAction *> m_findMenuItems;
    void setUpSearch(); // windowDidLoad: the find items, the field's delegate and keys
    void runWrapSign();
    void findClip(int direction);
    void searchRowsFrom(const PlaylistDocument &document, int row, int direction);

    // --- Observation --------------------------------------------------------------
    std::weak_ptr<PlaylistDocument> m_observedDocument; // whose four keys are observed
    QList<platform::NotificationCenter::Token> m_notificationTokens;
    QMetaObject::Connection m_defaultsConnection;
    QMetaObject::Connection m_timeInformationConnection;
    QMetaObject::Connection m_undoManagerConnection; // the bound document's history -> the table's commands
    bool m_windowWillCloseDone = false;
    bool m_closing = false; // close() under way: the document is closing
    bool m_placed = false;     // placed on its first showing
    bool m_frameGiven = false; // the playlist gave the window its frame
};
