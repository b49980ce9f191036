#pragma once

#include "KVRIOLib/graphics/KVRWatchFolderEvent.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// The event stream of a watched folder: an inotify descriptor with a watch on
// the folder (and, when deep, on every folder below it that is not hidden,
// also those made later), read by a socket notifier. Raw events gather for
// the latency from the first one after a quiet spell and are handed over as
// one batch, each with the flag bits of KVRWatchFolderEvent:
//   create, moved in         -> ItemCreated (a move also ItemRenamed)
//   delete, moved out        -> ItemRemoved (a move also ItemRenamed)
//   modify, close after write -> ItemModified
//   attributes               -> ItemInodeMetaMod
//   the item is a folder     -> ItemIsDir, else ItemIsFile
//   the kernel's queue overflowed -> KernelDropped | ScanSubDirs on the folder
// Events about a watched folder itself are not reported. A folder made inside
// a deep-watched tree is listed as it gets its watch, its items reported as
// created, so files written into it at once are not missed.
//
// Threads: made, started, invalidated and destroyed on one thread whose Qt
// event loop runs; the callback runs there. Nothing is handed over after
// invalidate() has returned.
class KVRWatchFolderStream : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const QList<KVRWatchFolderEvent> &events)>;

    // A stream on the folder, not yet started, or null with *error saying why
    // (the system's text).
    static KVRWatchFolderStream *create(const QString &folder, bool deep, double latencySeconds,
                                        Callback callback, QString *error);
    ~KVRWatchFolderStream() override;

    void start();
    // Stops reading and drops a batch being gathered; for good.
    void invalidate();
    bool isStarted() const { return m_started; }
    // Whether the callback is running (the stream must then outlive it).
    bool isDelivering() const { return m_delivering; }
    // The folder, descriptor, depth and latency; any thread while the owner
    // keeps the stream alive.
    QString description() const;

private:
    KVRWatchFolderStream(int descriptor, const QString &folder, bool deep, double latencySeconds,
                         Callback callback);
    // Adds a watch on the folder and, when deep, on the folders below it; with
    // report, every item found is queued as created.
    bool addWatches(const QString &folder, bool report, QString *error);
    void readEvents();
    void queue(const QString &path, uint32_t flags);
    void deliver();

    int m_descriptor;
    const QString m_folder;
    const bool m_deep;
    const int m_latencyMs;
    Callback m_callback;
    QSocketNotifier *m_notifier = nullptr; // child
    QTimer m_gatheringTimer;               // single shot: the latency window
    QHash<int, QString> m_watches;         // watch descriptor -> folder
    QList<KVRWatchFolderEvent> m_pending;  // the batch being gathered
    bool m_started = false;
    bool m_invalid = false;
    bool m_delivering = false;
};
