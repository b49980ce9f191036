#pragma once

#include "tools/PlaylistInfo.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QAction;
class QCheckBox;
class QDateTimeEdit;
class QDialog;
class QDockWidget;
class QEvent;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMimeData;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSortFilterProxyModel;
class QSpinBox;
class QTableView;
class QTimer;
class QToolBar;
class QWidget;

namespace tools {

class CPlaylistDatabase;
class MyTableView;
class ScheduleTableModel;

// The schedule editor of the tools program: the ordered list of playlists
// the playout program is to play, read from and saved to the schedule file
// (see ScheduleFileFormat in the playlist library).
//
// The window (made on its first showing, living as long as the controller)
// shows the list in a table (MyTableView over ScheduleTableModel, filtered
// by file name through the "Search" field), the entries of the drawer, the
// progress sheets of the refresh and of dropped files, and the sheets that
// set an entry's start and shift the starts of the selected entries.
//
// Split over:
//   ScheduleWindowController.cpp          the list, the file, the report, the check
//   ScheduleWindowControllerRefresh.cpp   the refresh pass and its progress
//   ScheduleWindowControllerCommands.cpp  add, open, import, save and their panels
//   ScheduleWindowControllerOpen.cpp      opening a playlist in the playout program
//   ScheduleWindowControllerWindow.cpp    window, toolbar, sheets, editing commands
//   ScheduleWindowControllerDrag.cpp      drags, drops, moves, the dropped files' worker
//
// Reading adds every usable line to the end of the list and keeps the
// others, as written, for the report; it checks nothing else. Saving writes
// the list as it is: it applies none of the playout program's rules (order
// and spacing of timed lines), so a saved file can still be refused there.
//
// Threads: everything runs on the main thread, except the workers: the
// save (global queue), the refresh and the inspection of dropped files
// (threads of their own). The list (and every entry in it) is guarded by
// playlistInfoArrayLock(); the save holds it only while it copies the
// entries into the text, the refresh and the inspection one entry at a
// time. Workers share the list and their own stop flag with the controller,
// so one that outlives it reads nothing freed and hands nothing back.
class ScheduleWindowController : public QObject
{
    Q_OBJECT

public:
    using EntryList = QList<std::shared_ptr<PlaylistInfo>>;
    using BeepFunction = std::function<void()>;

    // The report's text for an empty line.
    static inline const QString kEmptyLineRemark =
        QStringLiteral("There is an empty line but no consequence for the scheduling");
    // The alert of a schedule that fails validateSchedule.
    static inline const QString kInvalidScheduleTitle = QStringLiteral("Invalide schedule");
    static inline const QString kInvalidScheduleText =
        QStringLiteral("To check:\n\n-The Schedule must have at least one timed item\n-The List must start after the "
                       "current time");

    explicit ScheduleWindowController(QObject *parent = nullptr);
    ~ScheduleWindowController() override;

    // Makes the window on the first call, shows it and brings it to the
    // front.
    void showWindow();
    // The editor's window; null until first needed (showWindow, or the
    // report panel that sits on it).
    QMainWindow *window() const { return m_window.get(); }

    // --- The window's parts (null until the window is made) ----------------------

    MyTableView *tableView() const { return m_tableView; }
    QTableView *missingClipTableView() const { return m_missingClipTableView; }
    ScheduleTableModel *tableModel() const { return m_tableModel; }
    // The table's rows as shown: filtered by the "Search" field.
    QSortFilterProxyModel *playlistArrayController() const { return m_playlistArrayController; }
    QLineEdit *searchField() const { return m_searchField; }
    QDockWidget *drawer() const { return m_drawer; }
    // Opens and closes the drawer; checked while it is open.
    QPushButton *missingClipDrawerButton() const { return m_missingClipDrawerButton; }
    QToolBar *toolBar() const { return m_toolBar; }
    QLabel *totalTimeField() const { return m_totalTimeField; }
    QLabel *nbrOfPlaylist() const { return m_nbrOfPlaylist; }
    QLineEdit *pathField() const { return m_pathField; }
    QDateTimeEdit *scheduleStartTimeDatePicker() const { return m_scheduleStartTimeDatePicker; }
    QCheckBox *loopSwitch() const { return m_loopSwitch; }
    QCheckBox *timedSwitch() const { return m_timedSwitch; }
    QDialog *progressPanel() const { return m_progressPanel; }
    QProgressBar *progressIndicator() const { return m_progressIndicator; }
    QPushButton *cancelThreadButton() const { return m_cancelThreadButton; }
    QDialog *progressPasteBoardPanel() const { return m_progressPasteBoardPanel; }
    QProgressBar *pasteBoardProgressIndicator() const { return m_pasteBoardProgressIndicator; }
    QDialog *setItemStartTimePanel() const { return m_setItemStartTimePanel; }
    QDateTimeEdit *itemStartTimeDatePicker() const { return m_itemStartTimeDatePicker; }
    QDialog *setIncrementItem() const { return m_setIncrementItem; }
    // Days, hours, minutes, seconds.
    QLineEdit *incrementValue(int field) const { return m_incrementValues[field]; }
    QSpinBox *incrementStepper(int field) const { return m_incrementSteppers[field]; }

    // --- Toolbar ----------------------------------------------------------------------

    static inline const QString kToolbarIdentifier = QStringLiteral("scheduleEditorToolbar");
    // The default (and allowed) items, in order; "Separator" and
    // "FlexibleSpace" stand for the spaces. "Wrong Lines" and
    // "missingClipDrawer" have no item and show nothing: the report comes
    // after each Open and Import, the drawer has its button under the table.
    static QStringList toolbarDefaultItemIdentifiers();
    // Replaces the window's toolbar with one holding the default items.
    void loadToolBar();
    const QMap<QString, QAction *> &toolbarItems() const { return m_toolbarItems; }
    // Whether the item may be used now: "Delete Playlist" with a row
    // selected, "In-Decrement Date" with a timed entry selected, the others
    // always.
    bool validateToolbarItem(const QString &identifier) const;

    // --- The table (main thread) ----------------------------------------------------

    // Reloads the table from the list and shows the count and total time.
    void reloadTable();
    // Reloads the table and refreshes at the next pass of the event loop;
    // closePasteBoardPanel first closes the dropped files' sheet.
    void updateUI(bool closePasteBoardPanel);
    // The selected entries' rows in the list, in order.
    QList<int> selectedRows() const;
    // Takes the selection's state (a row selected, a timed entry selected)
    // and has the toolbar validated again.
    void tableViewSelectionDidChange();

    // --- Editing commands (main thread) ---------------------------------------------

    // The open panel of playlists ("vpls", "apls", "xpls"); the chosen
    // files go to addPlaylistPaths after the selected row.
    void addPlaylistButtonPushed();
    // Removes the selected entries (also Backspace and Delete in the
    // table), then refreshes unless the list is empty.
    void deletePlaylistButtonPushed();
    void refreshButtonPushed();
    // Every selected entry becomes timed or not, as timedSwitch shows.
    void changeTimedStatusOfSelectedItem();
    // Every selected entry loops or not, as loopSwitch shows.
    void changeLoopOfSelectedItem();
    void checkTimed();
    void loopStatusChanged();
    // The start picker may not go past the first timed entry after the
    // first one.
    void datePickerAction();
    void showHideMissingClipDrawer();
    // The start-time sheet for the selected entry; OK sets its start (asking
    // first when it falls before the previous timed entry or after the end
    // of the next one) and makes it timed.
    void showSetItemStartTimePanel();
    void okSetItemStartTimeButtonPushed();
    void cancelSetItemStartTimeButtonPushed();
    // The sheet shifting the selected timed entries' starts by days (as
    // calendar days), hours, minutes and seconds.
    void showIncrementTimeItem();
    void okIncrementDayItem();
    void cancelIncrementDayItem();
    // Each copies its stepper's value into its field (0 days ... 3 seconds).
    void incrementStepperPushed(int field);
    // The window is closing: this run's first showing is over.
    bool windowShouldClose();

    // --- Dragging and dropping (main thread) ----------------------------------------

    static inline const QString kNotAllowedTitle = QStringLiteral("Operation Not Allowed");
    static inline const QString kNotAllowedText =
        QStringLiteral(" You can not move \"offline\" and \"timed\" playlists.");
    static inline const QString kTimedMoveText = QStringLiteral("You can't move a timed playlist");
    // The drag of the row under the mouse (else the first of rows): null,
    // after an alert, for a timed or missing entry; null for no row.
    QMimeData *tableViewWriteRows(const QList<int> &rows);
    // The drag data of the rows: their numbers, their settings and paths.
    QMimeData *copyRows(const QList<int> &rows);
    // The operation a drop at row (between rows or on one) gets; IgnoreAction
    // refuses it.
    Qt::DropAction validateDrop(const QMimeData *data, int row, bool betweenRows, Qt::DropAction action) const;
    // Takes the drop: a row of this editor moves (or is copied); playlist
    // files go to the inspection worker under the dropped files' sheet.
    bool acceptDrop(const QMimeData *data, int row, Qt::DropAction action);
    // Moves (or copies) entry a to b: the new entry is never timed.
    bool tableViewDidDepositRow(int a, int b, bool isACopy);
    // The row being moved by a drag of this table; -1 when none.
    int moveRow() const { return m_moveRow; }
    // Stops the dropped files' worker and closes its sheet.
    void closeProgressPasteBoardPanel();
    void cancelPasteBoardThreadButtonPushed();
    // Whether a drop's files are being inspected.
    bool isInspecting() const { return m_inspectionPass != nullptr; }
    // Test hook: called on the inspection worker with the file index before
    // it inserts that file's entry (outside the lock).
    void setInspectionStepHook(std::function<void(int)> hook);

    // --- The list (any thread, under the lock) --------------------------------

    // Guards playlistInfoArray() and every entry in it: hold it around each
    // read or change of either.
    std::mutex &playlistInfoArrayLock() const;
    // The schedule, in on-air order. Only with playlistInfoArrayLock() held.
    EntryList &playlistInfoArray();
    // Entries the running or last save has put into its text (the progress
    // of a save). Any thread.
    int refreshProgressIndicatorValue() const;

    // Lines of the files read so far that could not be used, as they stand in
    // the file (without terminator); showImportReport empties it. Main thread.
    QStringList wrongScheduleLines() const { return m_wrongScheduleLines; }

    // --- The file ----------------------------------------------------------------

    // Writes the list to the path, replacing the file there at once and
    // whole. Returns at once: the work runs on a worker of the global queue,
    // and scheduleSaveDidFinish follows on the main thread. An entry whose
    // path holds a TAB or a line break makes the whole save refuse (nothing
    // is written, the user is told which entry); a failed write is reported
    // with the path and the reason, and leaves the old file as it was. An
    // empty list writes an empty file. Main thread.
    void saveScheduleToFile(const QString &path);
    // Whether what Save would write differs from what the schedule file
    // held when it was last opened or saved (for a list never opened or
    // saved: from the empty list it began as). The window's title carries
    // the desktop's mark for it. Main thread.
    bool hasUnsavedChanges() const;
    // Asked before the list on screen is let go: the program quits, another
    // schedule is opened over it, or a new editor replaces this one. With
    // unsaved changes it shows the window and asks whether to save them
    // (Save, Cancel, Don't Save). Save writes the file before answering,
    // asking for one first when there is none yet; a save that fails is
    // told and answers false, as Cancel does. True when the caller may let
    // the list go. Main thread.
    bool canCloseSchedule();
    // Appends the usable lines of the file to the list and the others to
    // wrongScheduleLines(). Answers false, and tells the user, when the file
    // cannot be read as UTF-8 text; nothing is added then. Main thread.
    bool readScheduleFile(const QUrl &fileURL);

    // Shows the wrong lines in the window-modal report panel ("Remark i"
    // for an empty line, "error i" with the text for the others, i counted
    // from 1), then empties the list of wrong lines. Main thread.
    void showImportReport();
    // Closes the report panel. Main thread.
    void closeImportReport();
    // The report panel and its text; null until first shown.
    QDialog *wrongScheduleLinesPanel() const;
    QPlainTextEdit *importReportTextField() const;

    // Whether at least one entry is timed and the first entry starts after
    // now (platform::Clock). Otherwise beeps, shows the "Invalide schedule"
    // alert and answers false. Main thread.
    bool validateSchedule();
    // Replaces the beep (QApplication::beep); an empty function restores it.
    void setBeepFunction(BeepFunction beep);

    // --- The refresh ---------------------------------------------------------------

    // Starts a refresh pass on a worker thread of its own: each entry's
    // duration (through the playlist database, emptied before each entry
    // when purge is set), status, start (a following entry starts at the
    // end of the one before; an untimed first entry becomes timed at
    // platform::Clock's now) and offset. A pass already running is cancelled
    // first. The worker takes the lock for one entry at a time and reads the
    // list's size afresh at each entry, so rows may be deleted meanwhile.
    // When the pass ends, threadFinished runs on the main thread (the worker
    // waits for it) and refreshDidFinish follows. Main thread.
    void refreshAllPlaylistWithDataBasePurge(bool purge);
    // Stops the running pass after the entry in hand: it writes no entry
    // once this returns and hands nothing to the window. Main thread.
    void cancelThreadButtonButtonPushed();
    // Whether a refresh pass is running (not yet finished or cancelled) or
    // asked for by updateUI. Main thread.
    bool isRefreshing() const { return m_refreshPass != nullptr || m_refreshPending; }
    // The number of entries of the running or last pass (gTotalPlaylist).
    // Main thread.
    int totalPlaylist() const { return m_totalPlaylist; }
    // The sum of the entries' durations; 0 for an empty list. Any thread
    // not holding the lock.
    double computeTotalTime() const;

    // --- Adding, opening, importing and saving ------------------------------------

    // The default naming the last opened or saved schedule file.
    static inline const QString kScheduleFilePathKey = QStringLiteral("scheduleFilePath");
    static inline const QString kUnsavablePathsMessage =
        QStringLiteral("Some playlists were not added.");

    // Adds an entry for each path (alias resolved): after the selected row,
    // in order, or at the end when selectedRow is -1; then refreshes. A path
    // with a TAB or a line break cannot be saved in the schedule file: it is
    // not added and the user is told which (the others are added). Answers
    // the paths added. Main thread.
    QStringList addPlaylistPaths(const QStringList &paths, int selectedRow);
    // Open without its panel: replaces the list with the file's entries,
    // remembers the path (savedFilePath, "scheduleFilePath" written at once)
    // and refreshes with purge; the wrong lines are reported after that
    // refresh. A file readScheduleFile cannot read leaves the list, the
    // saved path and the default as they were. Main thread.
    bool openScheduleAtPath(const QString &path);
    // Import without its panel: appends the file's entries and refreshes
    // with purge (the report follows); the saved path is kept. Main thread.
    bool importScheduleAtPath(const QString &path);
    // Save As without its panel: the path becomes the saved path (and
    // "scheduleFilePath", written at once), then the list is saved there.
    void saveScheduleAsPath(const QString &path);
    // Save: to the saved path without asking once a file was opened or
    // saved; answers false (nothing done) when there is none yet, for the
    // caller to ask for one. Main thread.
    bool saveSchedule();

    // The toolbar's commands with their panels (window-modal, starting in
    // ToolsDefaults::panelStartFolder): Open and Import of one "txt" file
    // (Open asks about unsaved changes first, canCloseSchedule; Import
    // warns first), Save (Save As when there is no file yet) and Save As
    // ("txt" required).
    void openScheduleButtonPushed();
    void importScheduleButtonPushed();
    void saveScheduleButtonPushed();
    void saveScheduleAs();
    static inline const QString kImportWarningText = QStringLiteral(
        "When you import a Schedule you have to check to consistency of the Start Time of the playlist.");
    QString savedFilePath() const { return m_savedFilePath; }

    // --- Opening a playlist in the playout program -------------------------------

    // Opens the playlist at the path in the playout program; answers whether
    // it took it.
    using PlaylistOpener = std::function<bool(const QString &path)>;
    static inline const QString kUpdateStartTimesNotification =
        QStringLiteral("updatePlaylistItemsRelativeStartTimesNotification");
    static inline const QString kStartDateTimeKey = QStringLiteral("StartDateTime");
    static inline const QString kPlaylistFileURLPathKey = QStringLiteral("PlaylistFileURLPath");
    static inline const QString kMissingPlaylistText =
        QStringLiteral("You can't open the selected playlist because the playlist is missing");
    static inline const QString kOpenFailedText =
        QStringLiteral("The playlist could not be opened in VanteloVideo.");

    // The double click on a row: the column "startDateTime" opens the
    // start-time sheet, "filename" opens the entry's playlist
    // when its file exists (openPlaylistAtIndex), else beeps and shows the
    // "Warning" alert; any other column does nothing. Main thread.
    void doubleClick(int row, const QString &columnIdentifier);
    // Opens the row's playlist through the opener. On success posts the
    // start announcement ("StartDateTime" the entry's start,
    // "PlaylistFileURLPath" its path) on the session bus and flushes it; an
    // entry without a start posts nothing. On failure beeps and tells the
    // user; nothing is posted. Main thread.
    void openPlaylistAtIndex(int row);
    // Replaces the opener; an empty function restores openInVanteloVideo.
    void setPlaylistOpener(PlaylistOpener opener);
    // The default opener: the running copy of the playout program takes the
    // file through its desktop Open on the session bus; with none running,
    // the program "VanteloVideo" in vanteloVideoFolder() is started with the
    // path as its one argument (never through a shell).
    static bool openInVanteloVideo(const QString &path);
    // Where the playout program is looked for: beside this program unless
    // set (tests). Main thread.
    static QString vanteloVideoFolder();
    static void setVanteloVideoFolder(const QString &folder);

    // Test hook: called on the refresh worker with the entry index before
    // it writes that entry (outside the lock). Set before a pass starts.
    void setRefreshStepHook(std::function<void(int)> hook);

protected:
    // The window's closing and the table's delete keys.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // After the worker of a drop has handed its entries over (the sheet is
    // closed and a refresh asked for).
    void inspectionDidFinish();
    // After each saveScheduleToFile: whether the file at the path now holds
    // the list.
    void scheduleSaveDidFinish(const QString &path, bool saved);
    // After threadFinished of a pass that ran to its end.
    void refreshDidFinish();

private:
    void repaintUnderSheet();

    // What the save's worker shares with the controller, so that a
    // controller that goes while a save runs leaves it something to read.
    struct EntryListState
    {
        mutable std::mutex lock;               // guards entries and the entries in it
        EntryList entries;                     // the schedule, in on-air order
        std::atomic<int> progressValue = 0;    // entries put into the running save's text
        std::function<void(int)> refreshStepHook; // set on the main thread before a pass starts
        std::function<void(int)> inspectionStepHook; // likewise, before a drop's worker starts
    };

    // One refresh pass: its own stop flag, so a cancelled worker never
    // picks up the flag of the pass that follows it.
    struct RefreshPass
    {
        std::atomic<bool> continueThread = true; // cleared under the list's lock
        std::atomic<int> done = 0;              // entries done (gRefreshProgressIndicatorValue)
    };

    static void refreshPlaylistItemWithDatabasePurge(const std::shared_ptr<EntryListState> &state,
                                                     const std::shared_ptr<RefreshPass> &pass,
                                                     const std::shared_ptr<CPlaylistDatabase> &database, bool purge,
                                                     const QPointer<ScheduleWindowController> &controller);
    void threadFinished(const std::shared_ptr<RefreshPass> &pass);
    void stopRefreshPass();
    // Closes the refresh's sheet and shows the list as the pass left it.
    void endRefreshProgress();

    // One inspection of dropped files, with its own stop flag.
    struct InspectionPass
    {
        std::atomic<bool> continueThread = true; // cleared under the list's lock
    };
    static void inspection(const std::shared_ptr<EntryListState> &state, const std::shared_ptr<InspectionPass> &pass,
                           const QStringList &files, int row, const QPointer<ScheduleWindowController> &controller);
    void inspectionFinished(const std::shared_ptr<InspectionPass> &pass, const QStringList &refused);
    void stopInspectionPass();
    // Tells the user which paths were left out: a schedule line cannot hold them.
    static void tellUnsavablePaths(const QStringList &refused);

    void makeWindow();
    void makeToolbarItems();
    void makeProgressPanels();
    void makeStartTimePanels();
    QWidget *makeBottomBar();
    void validateToolbarItems();
    // The selected entries, in list order.
    EntryList selectedEntries() const;
    // The row under the table's mouse in the list; -1 when none.
    int rowUnderMouse() const;
    void setTimedOfSelectedEntries(bool timed);

    // The save's work on its worker: the text of the list, or the entry that
    // cannot be written.
    static void writeSchedule(const std::shared_ptr<EntryListState> &state, const QString &path,
                              const QPointer<ScheduleWindowController> &controller);
    // The list as the file's text, made under the lock so it is one state of
    // the list; false (and the reason) when an entry's path cannot be
    // written. showsProgress: a save's, counted in progressValue. Any thread
    // not holding the lock.
    static bool scheduleText(EntryListState &state, const QString &path, QString *text, QString *failure,
                             bool showsProgress);
    // The text written to the path, replacing the file at once and whole;
    // false and the reason when nothing was written. Any thread.
    static bool writeScheduleFile(EntryListState &state, const QString &path, QString *text, QString *failure);
    void ensureWindow();
    // The window's title marks a list that differs from its file.
    void updateEditedMark();
    // The Save As panel, waited for: the chosen path with the required
    // extension, or empty when the operator cancels.
    QString chooseSavePath();

    const std::shared_ptr<EntryListState> m_state;

    // Main thread only.
    QStringList m_wrongScheduleLines;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QDialog> m_wrongScheduleLinesPanel;     // owned by the window
    QPointer<QPlainTextEdit> m_importReportTextField; // owned by the panel
    // The window's parts, owned by the window.
    MyTableView *m_tableView = nullptr;
    QTableView *m_missingClipTableView = nullptr;
    ScheduleTableModel *m_tableModel = nullptr;               // child of this
    QSortFilterProxyModel *m_playlistArrayController = nullptr; // child of this
    QWidget *m_searchView = nullptr;
    QLineEdit *m_searchField = nullptr;
    QDockWidget *m_drawer = nullptr;
    QPushButton *m_missingClipDrawerButton = nullptr;
    QToolBar *m_toolBar = nullptr; // owned by the window; replaced by loadToolBar
    QMap<QString, QAction *> m_toolbarItems;
    QLabel *m_totalTimeField = nullptr;
    QLabel *m_nbrOfPlaylist = nullptr;
    QLineEdit *m_pathField = nullptr;
    QDateTimeEdit *m_scheduleStartTimeDatePicker = nullptr;
    QCheckBox *m_loopSwitch = nullptr;
    QCheckBox *m_timedSwitch = nullptr;
    QDialog *m_progressPanel = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    QPushButton *m_cancelThreadButton = nullptr;
    QDialog *m_progressPasteBoardPanel = nullptr;
    QProgressBar *m_pasteBoardProgressIndicator = nullptr;
    QTimer *m_pasteBoardTimer = nullptr;
    QDialog *m_setItemStartTimePanel = nullptr;
    QDateTimeEdit *m_itemStartTimeDatePicker = nullptr;
    QDialog *m_setIncrementItem = nullptr;
    QLineEdit *m_incrementValues[4] = {};
    QSpinBox *m_incrementSteppers[4] = {};
    bool m_atLeastOneLineSelected = false;      // gAtLeaseOnLineSelected
    bool m_atLeastOneLineTimedSelected = false; // gAtLeaseOnLineTimedSelected
    int m_moveRow = -1;                         // gMoveRow
    const quint64 m_draggingSourceId;           // names this editor in its drags
    std::shared_ptr<InspectionPass> m_inspectionPass; // the running drop worker; null when none
    std::shared_ptr<PlaylistInfo> m_startTimeEntry;   // the entry the start-time sheet sets
    bool m_refreshPending = false;              // updateUI asked for a refresh not yet started
    BeepFunction m_beep;
    PlaylistOpener m_opener;
    QString m_savedFilePath;
    bool m_alreadySavedFile = false;
    QString m_savedText; // the file's text as last opened or saved; hasUnsavedChanges compares with it
    bool m_showImportReport = false; // report the wrong lines after the next finished refresh
    void rememberScheduleFilePath(const QString &path);
    void beep();
    // Used by the refresh workers only (it has a lock of its own for a
    // cancelled worker finishing its entry beside the next pass).
    const std::shared_ptr<CPlaylistDatabase> m_playlistDatabase;
    std::shared_ptr<RefreshPass> m_refreshPass; // the running pass; null when none
    int m_totalPlaylist = 0;
    QTimer *m_timerValueProgressBar = nullptr;  // child; runs while a pass runs
};

} // namespace tools
