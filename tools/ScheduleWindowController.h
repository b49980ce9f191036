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
class QMainWindow;
class QPlainTextEdit;

namespace tools {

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

signals:
    // After each saveScheduleToFile: whether the file at the path now holds
    // the list.
    void scheduleSaveDidFinish(const QString &path, bool saved);

private:
    // What the save's worker shares with the controller, so that a
    // controller that goes while a save runs leaves it something to read.
    struct EntryListState
    {
        mutable std::mutex lock;               // guards entries and the entries in it
        EntryList entries;                     // the schedule, in on-air order
        std::atomic<int> progressValue = 0;    // entries put into the running save's text
    };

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
};

} // namespace tools
