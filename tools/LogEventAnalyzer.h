#pragma once

#include "tools/HugePageAllocator.h"
#include "tools/LogEvent.h"
#include "tools/LogEventBlock.h"
#include "tools/LogEventSummary.h"
#include "tools/SharedTextTable.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tools {

class LocalTimeConverter;

// The as-run log analysis of the tools program: which log files of a folder
// belong to a time frame, the on-air events their lines give (each with a
// start, an end and a duration) and one summary per clip.
//
// What it reads is what the programs write: one UTF-8 file a day named
// "<product> Log <y-MM-dd>.txt", one event a line, the line's fields
// separated by TAB (problem mark, date, time, weekday, playlist, action,
// clip, and for a node's log its playlist). Dates are local wall-clock
// times of the process's time zone.
//
// Files and lines it cannot use are skipped and told on the tools message
// log (lcTools), never shown: "reject file:<path>" (no date, or after the
// frame), "File:<path> is not supported for analyze" (no known product),
// "<path> have no item!" (unreadable, not UTF-8, or empty; a line before it
// says why it could not be read).
//
// Split over:
//   LogEventAnalyzer.cpp        events, end times, summaries, the clip index
//   LogEventAnalyzerFiles.cpp   the folder listing, the choice of files,
//                               reading a file
//
// An import reads its files on a few reader threads of its own, each file
// once into one buffer, split where it lies (UTF-8, never decoded whole);
// the importing thread takes the files' lines in the order given, so names
// are numbered, events ordered and messages told as if one thread read
// them all. Events are held through shared pointers; they are stored in
// blocks of 2 MB (some twenty-six thousand) grouped by clip name (a clip's
// events, asked for together, lie together), so one event held keeps its
// block. The large arrays of an import ask for 2 MB pages
// (HugePageAllocator.h): a year of logs fills a hundred megabytes.
//
// Threads: one thread at a time (a worker of the analyser's window) uses an
// analyser and the events and summaries it made. Only the stop flag may be
// raised from another thread (the window's cancel). Each analysis runs on
// an analyser of its own: a raised flag stays raised.
class LogEventAnalyzer
{
public:
    using LogEventList = QList<std::shared_ptr<LogEvent>>;
    using LogEventSummaryList = QList<std::shared_ptr<LogEventSummary>>;

    // The clip name of a line that names no clip (exactly 6 fields).
    static inline const QString kNoClipLogName = QStringLiteral("no clipLog");

    // What processAnalyze chose.
    struct LogFileSelection
    {
        QStringList logFiles;        // to import, in the order given
        QStringList discoveredNodes; // node names of the node logs met, in order, each once
    };

    LogEventAnalyzer();
    ~LogEventAnalyzer();
    LogEventAnalyzer(const LogEventAnalyzer &) = delete;
    LogEventAnalyzer &operator=(const LogEventAnalyzer &) = delete;

    // --- Stop flag (any thread) ---------------------------------------------

    // Raised, every loop below skips its remaining steps: it is tested before
    // each path, file, line and event. An import still sets the end times of
    // what it read and drops what it must.
    void setMustStopThread(bool mustStop) { m_mustStopThread.store(mustStop, std::memory_order_relaxed); }
    bool mustStopThread() const { return m_mustStopThread.load(std::memory_order_relaxed); }

    // Called by the import on its thread before it takes each file's lines,
    // with the file's path (tests hold an import between two files with
    // it; reader threads may have read the file already). Set before the
    // import starts.
    using WillReadFileHook = std::function<void(const QString &path)>;
    void setWillReadFileHook(WillReadFileHook hook) { m_willReadFileHook = std::move(hook); }

    // --- Files --------------------------------------------------------------

    // The regular files under the paths, found recursively: each path in
    // the order given; a folder gives its entries sorted by name, each
    // sub-folder's files in its place. A path that does not exist is
    // skipped; a folder that cannot be listed and an entry that is neither a
    // folder nor a regular file are skipped with a log line. A folder met a
    // second time (through a symbolic link) is not listed again.
    QStringList getFilesToAnalyze(const QStringList &paths) const;

    // The files of the time frame and the node names met, by file name: a
    // name without "Log " is ignored; a node's log ("Vantelo Node" in the
    // name) adds the name between its first "(" and the next ")". The name's
    // date ("... Log 2015-03-02.txt") must be a real one; a file accepted
    // must have begin <= its next day and end >= its previous day, both at
    // begin's UTC time of day in the local zone. A file without date, or
    // after the frame, is logged as rejected; one before it is skipped
    // quietly. Invalid dates choose nothing.
    LogFileSelection processAnalyze(const QStringList &filesToAnalyze, const QDateTime &beginDate,
                                    const QDateTime &endDate) const;

    // --- Events -------------------------------------------------------------

    // Replaces logEvents() with the events of the files that start in
    // [beginDate, endDate] (both included), in file then line order, sets
    // their end times across all files, then removes the stop events of the
    // studio and node logs (each still ended the event before it). A node's
    // log is read only when its node name equals selectedNode (a null
    // selectedNode reads none). Invalid dates read nothing.
    void importLogEventWithContentOfPath(const QStringList &paths, const QDateTime &beginDate,
                                         const QDateTime &endDate, const QString &selectedNode);

    // The events of the last import.
    const LogEventList &logEvents() const { return m_logEvents; }
    // The events of the last import whose clip name is clipName, in order.
    LogEventList logEventsForClipName(const QString &clipName) const;

    // Rebuilds and answers the summaries of logEvents(): one per clip name
    // that has a start event, in the order of those first start events.
    // Count and total over every event of the name (an event without end
    // adds nothing to the total); first start and product type from the first
    // start event; last start the latest of all the name's events. A stop
    // while it counts leaves the list empty; a stop after keeps the
    // summaries made so far. The analyser keeps the list.
    const LogEventSummaryList &logEventSummaryArray();

    // Whether the event's action is one of the start actions: "MANUAL
    // START", "CLIP START", "SCHEDULED START", "LIVE START".
    static bool isValidLog(const LogEvent &event);

    // Each event ends where the next one starts; the last one has no end
    // (duration -1). An empty list is left alone.
    static void updateEventLogsEndTimes(const LogEventList &events);

    // --- Reading rules -------------------------------------------------------

    // The integer at the start of the text as C's atoi reads it (blanks, a
    // sign, digits; 0 without digits), held to the range of int.
    static int integerValue(QStringView text);
    // The date of a log file's name ("VanteloVideo Log 2015-03-02.txt"):
    // the first three "-"-separated numbers of its last blank-separated
    // part; none when they make no real date.
    static std::optional<QDate> fileNameDate(const QString &fileName);
    // The text between the first "(" and the next ")"; none without both.
    static std::optional<QString> nodeName(QStringView text);

private:
    struct ImportState;
    struct ImportTexts;
    struct ParsedFile;
    class FileReaders;
    // A block is one 2 MB page.
    static constexpr size_t kEventsPerBlock = kHugePageBytes / sizeof(LogEvent);

    // The file's bytes (LogEventAnalyzerFiles.cpp): only a regular file,
    // only UTF-8; otherwise false and why, in a few words.
    static bool readLogFile(const QString &path, QByteArray *bytes, QString *reason);
    // Reads and splits one file into the lines an import keeps (on a reader
    // thread).
    static void parseFile(const QString &path, int32_t productType, const std::atomic<bool> &stop,
                          qint64 beginMSecs, qint64 endMSecs, LocalTimeConverter &converter, ParsedFile &file);

    void mergeFile(const QString &path, ParsedFile &file, int32_t productType, ImportState &state);
    void makeEvents(ImportState &state);
    void buildClipIndex(const std::vector<int32_t> &listedByClip);
    // The event at `order` in m_clipEventPositions' order.
    std::shared_ptr<LogEvent> clipOrderedEvent(size_t order) const;

    std::atomic<bool> m_mustStopThread{false};
    WillReadFileHook m_willReadFileHook;

    LogEventList m_logEvents;
    LogEventSummaryList m_logEventSummary;

    // The clip index of the last import, so that the summaries or the events
    // of one clip take one pass, not one pass per clip. Clip names are
    // numbered in order of first appearance; the events of clip c are
    // m_logEvents[m_clipEventPositions[i]] for i in
    // [m_clipEventStarts[c], m_clipEventStarts[c + 1]).
    // The names of the last import; its events point to them, and each
    // block of events keeps them (an import makes new ones).
    QExplicitlySharedDataPointer<ImportTexts> m_texts;
    std::vector<int32_t, HugePageAllocator<int32_t>> m_eventClipIds; // beside m_logEvents
    std::vector<bool> m_eventIsStart;           // beside m_logEvents: isValidLog (an action never changes)
    // The events' storage, kEventsPerBlock a block, in the order of
    // m_clipEventPositions.
    std::vector<std::shared_ptr<LogEventBlock>> m_eventBlocks;
    std::vector<int32_t> m_clipEventStarts;     // by clip, and one past the last
    std::vector<int32_t, HugePageAllocator<int32_t>> m_clipEventPositions; // event positions, grouped by clip
};

} // namespace tools
