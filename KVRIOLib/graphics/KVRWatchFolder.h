#pragma once

#include "KVRIOLib/graphics/KVRWatchFolderEvent.h"

#include "platform/Error.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <optional>

class KVRWatchFolder;
class KVRWatchFolderStream;

// What a watched folder reports, on the thread that started watching.
class KVRWatchFolderDelegate
{
public:
    virtual ~KVRWatchFolderDelegate() = default;

    virtual void watchFolderFileAddedAtURL(KVRWatchFolder &watchFolder, const QUrl &url, bool isDirectory) = 0;
    virtual void watchFolderFileRemovedAtURL(KVRWatchFolder &watchFolder, const QUrl &url, bool isDirectory) = 0;
    virtual void watchFolderFileUpdatedAtURL(KVRWatchFolder &watchFolder, const QUrl &url, bool isDirectory) = 0;
    // One report per batch that named at least one path; lists may be empty.
    virtual void watchFolder(KVRWatchFolder &watchFolder, const QList<QUrl> &addedURLs,
                             const QList<QUrl> &updatedURLs, const QList<QUrl> &deletedURLs) = 0;
    // The file map was listed again (at every start).
    virtual void watchFolderDidReloadCurrentURLs(KVRWatchFolder &watchFolder) = 0;
};

// Watches one folder (and, with deep watch, every folder below it, also
// those made later) and keeps the map of the files and sub-folders in it.
// Changes gather for the latency and arrive as one batch, which is reduced to
// the files added, updated and deleted since the map was last brought up to
// date. Hidden names (a leading ".") are never listed or reported.
//
// The event stream is an inotify descriptor read by a socket notifier in the
// thread that calls startWatching(), whose Qt event loop must run; the
// latency is a timer there.
//
// Threads: startWatching(), stopWatching(), handleEvents() and the delegate's
// calls run on that starting thread; no delivery runs after stopWatching()
// has returned. URLs(), isWatchingPath() and streamDescription() may be asked
// on any thread. Destroy the watcher on the starting thread.
// The delegate is not owned and must outlive watching.
class KVRWatchFolder
{
public:
    static constexpr int kErrorFolderNotReachable = 1001;
    static constexpr int kErrorFolderIsFile = 1002;
    static constexpr int kErrorCannotCreateStream = 1003;
    static const QString kErrorDomain; // "WatchFolderError"

    // Keys of the properties read ahead when the folder is listed.
    static const QString kNameKey;
    static const QString kIsDirectoryKey;
    static const QString kTypeIdentifierKey;
    static const QString kIsReadableKey;

    // Shallow watch, latency 0.5 s.
    KVRWatchFolder(const QString &folderPath, KVRWatchFolderDelegate *delegate);
    KVRWatchFolder(const QString &folderPath, KVRWatchFolderDelegate *delegate, bool deepWatch, double latency);
    ~KVRWatchFolder();

    KVRWatchFolder(const KVRWatchFolder &) = delete;
    KVRWatchFolder &operator=(const KVRWatchFolder &) = delete;

    // Starts the stream and lists the folder. Errors: 1001 the path names
    // nothing, 1002 it names a file, 1003 the stream cannot be made. Starting
    // a running watcher succeeds and does nothing else.
    bool startWatching(platform::Error *outError = nullptr);
    // Stops the stream, empties the map and releases the stream.
    void stopWatching();
    void invalidateAndReleaseEventStream();

    // Lists the folder again into the map and tells the delegate.
    void buildFilePaths();
    // Reduces a batch against the map and reports it (see the class comment).
    void handleEvents(const QList<KVRWatchFolderEvent> &events);

    // The map's URLs, in no particular order.
    QList<QUrl> URLs() const;

    QString folderPath() const { return m_folderPath; }
    bool isWatchingPath() const { return m_isWatchingPath.load(); }
    bool deepWatch() const { return m_deepWatch; }
    double latency() const { return m_latency; }
    QStringList propertiesToFetch() const;
    void setPropertiesToFetch(const QStringList &keys);
    // The running stream's description; nothing when it does not run.
    std::optional<QString> streamDescription() const;

private:
    struct KnownItem {
        QUrl url;
        bool isDirectory = false;
    };

    // Called by the stream with the raw events of one batch.
    void receiveEvents(const QList<KVRWatchFolderEvent> &events);
    bool concernsFolder(const QString &path) const;

    KVRWatchFolderDelegate *m_delegate;
    const QString m_folderPath;
    const QString m_cleanPath; // the folder path cleaned: what paths are compared with
    std::atomic<bool> m_isWatchingPath{false};
    KVRWatchFolderStream *m_eventStream = nullptr; // owned; guarded by m_eventStreamLock
    const double m_latency;
    mutable std::mutex m_eventStreamLock; // the stream's life
    const bool m_deepWatch;

    mutable std::mutex m_monitorLock;     // the map and the keys below
    QHash<QString, KnownItem> m_pathsDict; // path -> file or sub-folder
    QStringList m_propertiesToFetch;
};
