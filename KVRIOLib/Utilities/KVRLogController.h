#pragma once

#include "KVRIOLib/Utilities/KVRLogControllerDelegate.h"
#include "KVRIOLib/Utilities/PerSecondDateText.h"
#include "KVRIOLib/Utilities/HandOverList.h"
#include "platform/DateFormatter.h"
#include "platform/Dispatch.h"

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

// The technical log: the one writer of the process's daily technical log
// files, which every component writes through.
//
//     KVRLogController::logMessage("Scheduler: the schedule has been (re)loaded.", 2, false);
//
// Levels run from 0 (gravest) to 3; levels 0 and 1 make a problem line, marked
// "!". A message is written when its level is at most the "technicalLogLevel"
// setting (2 unless changed). Each message becomes one line of the file
// "<prefix><y-MM-dd>.log" in the "technicalLogFolderPath" folder:
//
//     [!]\t<date>\t<time>\t<weekday>\t\t<message>\r\n
//
// A message that repeats in a row is written once, followed, when another
// message comes or the day changes, by "--- last message repeated N time(s) ---".
// TAB, CR and LF inside a message are written as spaces, so that every
// message stays one line. Messages with `show` set also go to the delegate
// for display. Until a delegate is set the controller only keeps the last 20
// messages (and prints every one on standard error); setting the delegate
// writes them, oldest first.
//
// Whenever the log starts a new file (the first line of a run and of each day)
// it deletes files of the folder whose names begin with the prefix and that
// were created more than 30 days ago.
//
// Threads: every operation may be called from any thread. Callers never wait
// for the file: a message costs a semaphore and one queued block. Lines are
// written on the serial queue "com.kelvramedia.technicalLog", in call order;
// the lines taken from the queue together that go to one file are written
// with one open, write (at most 64 KB) and close, and a shown line is in the
// file before it is shown. No handle is kept. A failed write loses those
// lines, never the log: a missing folder is created again, and the first
// failure of each kind is reported once on standard error.
class KVRLogController
{
public:
    // Numbers of the "technicalLogLevel" setting and of message levels.
    static constexpr int32_t kDefaultTechnicalLogLevel = 2;
    static constexpr int kMaximumKeptMessages = 20;

    // The one controller of the process, created on first use (exactly once,
    // also from several threads). It lives until the process ends; lines still
    // queued when the application object is destroyed are written then. Its
    // first use also registers the factory value "technicalLogLevel" = 2.
    static KVRLogController &sharedLogController();

    // The entry points of every component, on the shared controller.
    static void logMessage(const QString &message, int32_t level, bool show);
    // With a document name: "<document name> <message>"; a null name leaves
    // the message unchanged.
    static void logMessage(const QString &message, const QString &documentName, int32_t level, bool show);
    // printf-style format (%s takes UTF-8 text).
    static void logMessageWithLevel(int32_t level, bool show, const char *format, ...)
        Q_ATTRIBUTE_FORMAT_PRINTF(3, 4);

    // A controller of its own (tools and tests): reads "technicalLogFolderPath"
    // and "technicalLogLevel" from the standard settings once, here; later
    // changes take effect at the next start. The prefix is the bundle name and
    // a blank in the playout and tools programs, else empty.
    KVRLogController();
    // Waits until every line queued so far has been written. Never call it
    // from the log's own queue.
    ~KVRLogController();

    KVRLogController(const KVRLogController &) = delete;
    KVRLogController &operator=(const KVRLogController &) = delete;

    // Accepts a message on this controller (see logMessage).
    void submitMessage(const QString &message, int32_t level, bool show);
    void submitMessage(const QString &message, const QString &documentName, int32_t level, bool show);

    // The first part of every log file name from now on ("VNTV Log ").
    void setLogPrefix(const QString &prefix);
    QString logPrefix() const;

    // Sets the receiver of displayed messages (not owned; the owner clears it
    // before it goes away). Setting a delegate writes the kept messages,
    // oldest first. When this returns, the previous delegate is no longer
    // being called and will not be called again (unless this is called from
    // the delegate's own display on the log queue).
    void setLogDelegate(KVRLogControllerDelegate *delegate);
    KVRLogControllerDelegate *logDelegate() const;

    // Waits until every line handed over so far is in its file (what a
    // process that ends without destroying the application object must do
    // first). Never call it from the log's own queue: it returns at once
    // there.
    void waitUntilWritten();

    // Queues one line (problem flag, level and show flag as given) on the
    // log's queue and returns at once.
    void writeStringToTechnicalLog(const QString &text, bool isProblem, int32_t logLevel, bool show);

    // Deletes the prefixed log files of the folder created more than
    // 2,592,000 s (30 days) before now. Runs on the calling thread; errors are
    // ignored.
    void cleanupOldTechnicalLogFiles();

    // The folder of the log files. An empty setting means the default folder.
    QString technicalLogFolderPath() const;
    void setTechnicalLogFolderPath(const QString &path);
    int32_t technicalLogLevel() const;
    void setTechnicalLogLevel(int32_t level);

    // The file the last line went to and the message it holds that repeats
    // are compared with (null before the first line and at the start of each
    // file).
    QString lastTechnicalLogFilePath() const;
    QString lastTechnicalLogMessage() const;

    // Logs, Kelvra and the bundle name in the user's Library folder: the
    // factory value of "technicalLogFolderPath" that the application registers.
    static QString defaultTechnicalLogFolderPath();

private:
    // A message kept while there is no delegate.
    struct KeptMessage {
        QString message;
        uint32_t level = 0;
        bool show = false;
    };

    // A line handed over by writeStringToTechnicalLog or submitMessage.
    struct PendingLine {
        QString text;
        QString documentName; // put before the text with a blank; null: none
        bool isProblem = false;
        int32_t level = 0;
        bool show = false;
    };

    // Queues the line on the log's queue (any thread).
    void handOverLine(PendingLine &&line);
    // The same while a delegate is set; false, and nothing queued, without.
    bool handOverLineIfDelegate(PendingLine &&line);
    // Step B: runs on m_technicalLogQueue only.
    void writePendingLines(HandOverList<PendingLine>::Ticket ticket);
    void writeLine(const QString &message, bool isProblem, int32_t level, bool show);
    void displayIfShown(const QString &message, int32_t level, bool show);
    std::optional<QString> initialMessageOfDelegate();
    void batchTextForPath(const QByteArray &text, const QString &path);
    void flushBatchedText();
    void writeTextToPath(const QByteArray &text, const QString &path);
    void reportFailureOnce(int kind, const QString &text);

    // Set under m_delegateLock; read without it when a line is handed over.
    // m_delegateCallMutex is held on the log queue around each call into the
    // delegate, so that replacing the delegate can wait for a call in
    // progress.
    std::atomic<KVRLogControllerDelegate *> m_delegate {nullptr};
    mutable std::shared_mutex m_delegateLock;
    std::mutex m_delegateCallMutex;

    // Messages kept while there is no delegate; at most 20.
    mutable std::mutex m_messageArrayMutex;
    QList<KeptMessage> m_messageArray;

    // Properties read from any thread.
    mutable std::mutex m_propertyMutex;
    QString m_logPrefix;
    QString m_technicalLogFolderPath;
    QString m_lastTechnicalLogFilePath;
    QString m_lastTechnicalLogMessage;
    std::atomic<int32_t> m_technicalLogLevel{kDefaultTechnicalLogLevel};

    // Folding state: used only on m_technicalLogQueue.
    uint64_t m_technicalLogMessageRepeatCount = 0;
    bool m_hasLastMessage = false;

    platform::DispatchQueuePtr m_technicalLogQueue;
    platform::DateFormatter m_logFileDateFormatter;
    platform::DateFormatter m_logMessageDateFormatter;
    // Their texts for the second being written: used on m_technicalLogQueue only.
    PerSecondDateText m_logFileDateText{m_logFileDateFormatter};
    PerSecondDateText m_logMessageDateText{m_logMessageDateFormatter};

    // Text of the batch being written that goes to one file, waiting for
    // its one open, write and close (m_technicalLogQueue only): a burst of
    // lines costs one system call of each kind per file and batch.
    static constexpr qsizetype kBatchedTextFlushSize = 64 * 1024;
    QByteArray m_batchedText;
    QString m_batchedPath;

    // Kinds of write failure already reported on standard error.
    std::atomic<unsigned> m_reportedFailures{0};

    // Lines handed over and not yet taken by a write on the log's queue, in
    // the order handed over. A wait on the queue that starts after a line is
    // handed over ends after it is written.
    HandOverList<PendingLine> m_pendingLines;
};
