#pragma once

#include "KVRIOLib/Utilities/KVRLogControllerDelegate.h"
#include "platform/DateFormatter.h"
#include "platform/Dispatch.h"
#include "playlist/ApplicationDelegateServices.h"

#include <QObject>
#include <QString>
#include <QTextCharFormat>

#include <cstdint>
#include <memory>

class LogWindow;
class QPlainTextEdit;

// The application delegate of VanteloVideo: one per run, made at start-up
// and kept until the process ends. Every other part reaches the shared
// services through it (ApplicationDelegateServices); it is also the technical
// log's delegate, which shows the operator's messages in the log window.
//
// The class is split by topic over several files:
//   ApplicationDelegate.cpp           life, and the services not provided yet
//   ApplicationDelegateAsRunLog.cpp   the as-run log writer
//   ApplicationDelegateLogWindow.cpp  the log window and the shown messages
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
// The date is taken once, when the entry is written. Each entry opens the
// file (append, created 0664 less the umask), writes the whole line in one
// write and closes it, so a new day simply starts a new file. The folder is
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
// Threads: made and destroyed on the main thread (it makes the log window).
// The destructor waits for the entries already queued.
class ApplicationDelegate : public QObject,
                            public ApplicationDelegateServices,
                            public KVRLogControllerDelegate
{
    Q_OBJECT

public:
    static inline const QString kAsRunLogQueueLabel = QStringLiteral("com.kelvramedia.asRunLog");
    static inline const QString kTechnicalLogDatePattern = QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE");
    // The room for an as-run file's path in the system's form, terminator
    // included: a longer path is a failure, and nothing is written.
    static constexpr qsizetype kAsRunLogPathBufferSize = 1024;

    explicit ApplicationDelegate(QObject *parent = nullptr);
    ~ApplicationDelegate() override;

    ApplicationDelegate(const ApplicationDelegate &) = delete;
    ApplicationDelegate &operator=(const ApplicationDelegate &) = delete;

    // --- As-run log (ApplicationDelegateAsRunLog.cpp) ----------------------

    // Any thread; returns at once. The show flag has no effect: the mirror in
    // the technical log is written at level 2 with show off.
    void writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                               bool show) override;

    // The serial queue the entries are written on ("com.kelvramedia.asRunLog").
    const platform::DispatchQueuePtr &asRunLogQueue() const { return m_asRunLogQueue; }

    // --- Log window (ApplicationDelegateLogWindow.cpp) ---------------------

    // Called by the technical log, on its queue, for messages logged with
    // show set; appends the line on the main thread:
    //     [!]\t<y-MM-dd>\t<HH:mm:ss>\t<weekday>\t\t<message>\r\n
    // "!" for levels 0 and 1.
    void displayLogMessage(const QString &message, int32_t logLevel) override;

    // Sets the text view up without line wrapping: long lines scroll
    // sideways, with a horizontal and a vertical scroll bar. Main thread.
    void disableWrappingInLogTextView();

    // Main thread only; the window lives as long as the delegate.
    LogWindow *logWindow() const { return m_logWindow.get(); }
    QPlainTextEdit *logTextView() const;

public slots:
    // Brings the log window to the front, makes it the active window and
    // stores YES under "showLogWindow". Main thread.
    void showLogWindow();
    // Stores NO under "showLogWindow" and closes the log window; the window's
    // own close button comes here too. Main thread.
    void logWindowCloseButtonPushed();

public:
    // --- Services provided elsewhere (ApplicationDelegate.cpp) -------------
    // Answered empty (no image, no data, no player, no scheduler, no dates)
    // until the parts that own them are made here.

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
    // Kinds of as-run write failure, reported once each per outage.
    enum AsRunLogFailure : unsigned {
        AsRunLogFolderMissing = 1u << 0,
        AsRunLogPathTooLong = 1u << 1,
        AsRunLogOpenFailed = 1u << 2,
        AsRunLogWriteFailed = 1u << 3,
    };

    // On asRunLogQueue only.
    void writeAsRunLogEntry(const QString &text, const QString &documentName, bool isProblem);
    void reportAsRunLogFailure(AsRunLogFailure kind, const QString &message);

    // On the main thread only.
    void appendLineToLogWindow(const QString &message, int32_t logLevel);

    // --- Used on asRunLogQueue only ---------------------------------------
    platform::DispatchQueuePtr m_asRunLogQueue;
    platform::DateFormatter m_asRunLogDateFormatter;          // the line's date, time and weekday
    platform::DateFormatter m_asRunLogFileNameDateFormatter;  // the file name's date
    unsigned m_reportedAsRunLogFailures = 0;                  // AsRunLogFailure bits since the last write

    // --- Used on the main thread only -------------------------------------
    platform::DateFormatter m_technicalLogDateFormatter;
    QTextCharFormat m_logStringAttributes;  // font of the log window's lines
    std::unique_ptr<LogWindow> m_logWindow;
};
