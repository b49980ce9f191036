#pragma once

#include <QObject>
#include <QString>

#include <QFileSystemWatcher>
#include <QHash>

#include <memory>

namespace platform {

class Document;

// Tells documents that their file changed on disk. One watcher serves the
// whole process (the system's file-watching handles are few). The events of
// one change (a write, then a rename into place) are gathered for a short
// while and delivered once, as Document::presentedItemDidChange.
//
// The folder of each file is watched as well, so that a file replaced by a
// rename (the way careful programs save) or made again after it was gone is
// still seen.
//
// Threads: main thread only.
class DocumentFileWatcher : public QObject
{
    Q_OBJECT

public:
    // Created on first use on the main thread.
    static DocumentFileWatcher &shared();

    void watch(const QString &path, const std::weak_ptr<Document> &document);
    void unwatch(const QString &path, const Document *document);

    // Time over which the events of one change are gathered, in ms.
    static constexpr int kCoalescingMilliseconds = 200;

private:
    DocumentFileWatcher();
    void pathChanged(const QString &path);
    void folderChanged(const QString &folder);
    void deliver(const QString &path);
    void rewatch(const QString &path);

    struct Watched
    {
        std::weak_ptr<Document> document;
        const Document *identity = nullptr;
    };

    QFileSystemWatcher m_watcher;
    QMultiHash<QString, Watched> m_documentsByPath; // file path -> documents
    QHash<QString, bool> m_pendingDelivery;         // file path -> delivery scheduled
};

} // namespace platform
