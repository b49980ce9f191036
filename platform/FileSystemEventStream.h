#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

// A stream of changes in a few folders, gathered over a latency so that a
// burst (a copy of many files) reaches the callback as few batches.
//
//     auto stream = std::make_unique<FileSystemEventStream>(paths, std::chrono::seconds(1), callback);
//     stream->start();
//
// Changes are reported per folder: an event names the watched folder whose
// entries changed (a file added, removed or renamed there), never the file.
// The first change after a quiet spell opens a gathering window of the
// latency; when it closes, every folder that changed in it is delivered once,
// in one batch, in the order of paths() (the system's notices come without a
// dependable order between folders). Sub-folders are not
// watched. A folder that does not exist, or that goes away, is kept in
// paths() but reports nothing.
//
// Event identifiers grow across every stream of the process (the first event
// is 1) and never repeat. Flags are ours, written in hexadecimal where they
// are shown:
//   kItemsChanged  the folder's entries changed
//   kHistoryDone   end of replayed past events; a stream starts at "now" and
//                  never replays, but receivers must skip such an event
//   kRootChanged   the watched folder itself went away or was replaced
//
// Life: made stopped; start() begins watching (changes before it are not
// reported), stop() ends it and drops a batch being gathered. Destroying the
// stream stops it; the callback is never called after stop() or destruction
// has returned.
//
// Threads: made, used and destroyed on one thread with a Qt event loop (the
// main thread); the callback runs there.
class FileSystemEventStream : public QObject
{
    Q_OBJECT

public:
    static constexpr uint32_t kItemsChanged = 0x0001;
    static constexpr uint32_t kHistoryDone = 0x0010;
    static constexpr uint32_t kRootChanged = 0x0020;

    struct Event
    {
        uint64_t id = 0;
        QString path; // the folder as given to the stream, cleaned
        uint32_t flags = 0;
    };
    using Callback = std::function<void(const QList<Event> &events)>;

    FileSystemEventStream(const QStringList &paths, std::chrono::milliseconds latency, Callback callback,
                          QObject *parent = nullptr);
    ~FileSystemEventStream() override;

    FileSystemEventStream(const FileSystemEventStream &) = delete;
    FileSystemEventStream &operator=(const FileSystemEventStream &) = delete;

    void start();
    void stop();
    bool isStarted() const { return m_started; }

    // The folders as given, cleaned, in order.
    const QStringList &paths() const { return m_paths; }
    std::chrono::milliseconds latency() const { return m_latency; }

    // The identifier the next event of the process will be given, less one.
    static uint64_t currentEventId();

private:
    void folderChanged(const QString &folder);
    void deliver();

    QStringList m_paths;
    std::chrono::milliseconds m_latency;
    Callback m_callback;
    bool m_started = false;
    QFileSystemWatcher *m_watcher = nullptr; // child; made by start()
    QTimer m_gatheringTimer;                 // single shot: the latency window
    QHash<QString, uint32_t> m_pendingFlags; // folder changed in the window -> flags gathered
};

} // namespace platform
