#pragma once

#include "tools/PlaylistInfo.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QDialog;
class QTimer;
class QMainWindow;
class QPlainTextEdit;

namespace tools {

class CPlaylistDatabase;

// The schedule editor of the tools program: the ordered list of playlists
// the playout program is to play, read from and saved to the schedule file
// (see ScheduleFileFormat in the playlist library).
//
// This file holds the list, the file's writer and reader, the report of the
// lines a read could not use, and the editor's own check of a schedule. The
// editor's window is made on its first showing and lives as long as the
// controller.
//
// Reading adds every usable line to the end of the list and keeps the
// others, as written, for the report; it checks nothing else. Saving writes
// the list as it is: it applies none of the playout program's rules (order
// and spacing of timed lines), so a saved file can still be refused there.
//
// Threads: everything runs on the main thread, except the save's own work,
// which runs on a worker of the global queue. The list (and every entry in
// it) is guarded by playlistInfoArrayLock(); the save holds it only while it
// copies the entries into the text, and reports on the main thread.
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
    // Whether a refresh pass is running (not yet finished or cancelled).
    // Main thread.
    bool isRefreshing() const { return m_refreshPass != nullptr; }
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

    // The double click on a row: the column "startDateTime" is left to the
    // start-time panel (not built yet), "filename" opens the entry's playlist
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

signals:
    // After each saveScheduleToFile: whether the file at the path now holds
    // the list.
    void scheduleSaveDidFinish(const QString &path, bool saved);
    // After threadFinished of a pass that ran to its end.
    void refreshDidFinish();

private:
    // What the save's worker shares with the controller, so that a
    // controller that goes while a save runs leaves it something to read.
    struct EntryListState
    {
        mutable std::mutex lock;               // guards entries and the entries in it
        EntryList entries;                     // the schedule, in on-air order
        std::atomic<int> progressValue = 0;    // entries put into the running save's text
        std::function<void(int)> refreshStepHook; // set on the main thread before a pass starts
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

    // The save's work on its worker: the text of the list, or the entry that
    // cannot be written.
    static void writeSchedule(const std::shared_ptr<EntryListState> &state, const QString &path,
                              const QPointer<ScheduleWindowController> &controller);
    void ensureWindow();

    const std::shared_ptr<EntryListState> m_state;

    // Main thread only.
    QStringList m_wrongScheduleLines;
    std::unique_ptr<QMainWindow> m_window;
    QPointer<QDialog> m_wrongScheduleLinesPanel;     // owned by the window
    QPointer<QPlainTextEdit> m_importReportTextField; // owned by the panel
    BeepFunction m_beep;
    PlaylistOpener m_opener;
    QString m_savedFilePath;
    bool m_alreadySavedFile = false;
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
