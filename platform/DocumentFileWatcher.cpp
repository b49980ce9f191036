/*
 * Turns file and folder events into a single notice per burst for the documents watching a path. A
 * document registers through watch; an event then passes through pathChanged, which waits, to
 * deliver, which restores the file watch and tells the open documents that find their file
 * changed. Folder events take the same route for the watched files in that folder.
 */
#include "platform/DocumentFileWatcher.h"

#include "platform/Dispatch.h"
#include "platform/Document.h"

#include <QFileInfo>
#include <QTimer>

namespace platform {

namespace {

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

DocumentFileWatcher &DocumentFileWatcher::shared()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    static DocumentFileWatcher *watcher = new DocumentFileWatcher; // lives as long as the process
    return *watcher;
}

DocumentFileWatcher::DocumentFileWatcher()
{
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &DocumentFileWatcher::pathChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &DocumentFileWatcher::folderChanged);
}

void DocumentFileWatcher::watch(const QString &path, const std::weak_ptr<Document> &document)
{
    const auto locked = document.lock();
    if (path.isEmpty() || !locked)
        return;
    // One path may have several documents. The address is kept beside the weak pointer so that
    // unwatch can still find the entry after the document has expired; it is compared, never
    // followed.
    m_documentsByPath.insert(path, Watched{document, locked.get()});
    rewatch(path);
    m_watcher.addPath(folderOf(path));
}

void DocumentFileWatcher::unwatch(const QString &path, const Document *document)
{
    for (auto it = m_documentsByPath.find(path); it != m_documentsByPath.end() && it.key() == path;) {
        if (it->identity == document)
            it = m_documentsByPath.erase(it);
        else
            ++it;
    }
    if (m_documentsByPath.contains(path))
        return;
    m_watcher.removePath(path);
    const QString folder = folderOf(path);
    for (auto it = m_documentsByPath.cbegin(); it != m_documentsByPath.cend(); ++it)
        if (folderOf(it.key()) == folder)
            return; // another document's file is in the same folder
    m_watcher.removePath(folder);
}

void DocumentFileWatcher::rewatch(const QString &path)
{
    // A file replaced by a rename, or removed, drops out of the watch list.
    if (QFileInfo::exists(path) && !m_watcher.files().contains(path) && !m_watcher.directories().contains(path))
        m_watcher.addPath(path);
}

void DocumentFileWatcher::pathChanged(const QString &path)
{
    if (!m_documentsByPath.contains(path) || m_pendingDelivery.value(path))
        return;
    m_pendingDelivery.insert(path, true);
    // The wait runs from the first event and is not extended: events at 0, 50 and 150 ms give one
    // delivery at about 200 ms.
    QTimer::singleShot(kCoalescingMilliseconds, this, [this, path] { deliver(path); });
}

void DocumentFileWatcher::folderChanged(const QString &folder)
{
    // Which file of the folder changed is not said: every document there
    // compares its file's date with the one it knows.
    const QList<QString> paths = m_documentsByPath.uniqueKeys();
    // A watched path that is itself a folder is reported under its own name, hence the second
    // test.
    for (const QString &path : paths)
        if (folderOf(path) == folder || path == folder)
            pathChanged(path);
}

void DocumentFileWatcher::deliver(const QString &path)
{
    // Cleared before anyone is told, so that a change arriving during delivery can schedule
    // another one.
    m_pendingDelivery.remove(path);
    rewatch(path);
    // Strong references are gathered first, since a document that calls watch or unwatch in
    // response would change the hash under the iterator.
    QList<std::shared_ptr<Document>> documents;
    for (auto it = m_documentsByPath.find(path); it != m_documentsByPath.end() && it.key() == path; ++it)
        if (auto document = it->document.lock())
            documents.append(document);
    // Tested at each document's turn, because an earlier notice may have closed it.
    for (const auto &document : documents)
        if (!document->isClosed() && document->isFileChangedOnDisk())
            document->presentedItemDidChange();
}

} // namespace platform
