/*
 * Keeps a map of the visible items in one folder and turns raw change events into added, updated
 * and removed reports for a delegate. startWatching checks the path, makes the stream, fills the
 * map through buildFilePaths and then starts the stream, whose batches enter through receiveEvents
 * and go on to handleEvents. There the event flags play no part: the kind of change follows from
 * whether the map knows the path and whether it is on disk now. m_eventStreamLock guards the
 * stream pointer and m_monitorLock the map; where both are held, m_eventStreamLock is taken first.
 */
#include "KVRIOLib/graphics/KVRWatchFolder.h"

#include "KVRIOLib/graphics/KVRWatchFolderStream.h"
#include "KVRIOLib/render/KVRConsole.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

const QString KVRWatchFolder::kErrorDomain = QStringLiteral("WatchFolderError");
const QString KVRWatchFolder::kNameKey = QStringLiteral("name");
const QString KVRWatchFolder::kIsDirectoryKey = QStringLiteral("isDirectory");
const QString KVRWatchFolder::kTypeIdentifierKey = QStringLiteral("typeIdentifier");
const QString KVRWatchFolder::kIsReadableKey = QStringLiteral("isReadable");

namespace {

// Whether anything (a dangling link included) is at the path, and whether it
// is a folder (links are not followed).
bool itemExists(const QString &path, bool *isDirectory = nullptr)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    if (isDirectory)
        *isDirectory = S_ISDIR(status.st_mode);
    return true;
}

QString lastComponent(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole string; "/a/.b" gives
    // ".b".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutLastComponent(const QString &path)
{
    // "/a/b" gives "/a", and "/a" gives "/" rather than an empty string, so that concernsFolder
    // can match the items of a watched "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString joined(const QString &folder, const QString &name)
{
    // Paths are compared as strings, so "/" and "a" must give "/a", not "//a"; the stream joins
    // its paths by the same rule.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The items of the folder that are not hidden: (path, is a folder), and with
// deep those below its sub-folders (links to folders are not followed).
void listFolder(const QString &folder, bool deep, QList<std::pair<QString, bool>> &items)
{
    DIR *directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory)
        return;
    // Sub-folders are gathered first and listed after closedir, so one directory handle is open at
    // a time however deep the tree is.
    QStringList subFolders;
    while (const dirent *entry = ::readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        // Some file systems do not fill in d_type; the kind is then read from the item itself, and
        // an item that vanished since readdir is left out.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            isDirectory = S_ISDIR(status.st_mode);
        }
        const QString path = joined(folder, QFile::decodeName(entry->d_name));
        items.append({path, isDirectory});
        if (deep && isDirectory)
            subFolders.append(path);
    }
    ::closedir(directory);
    for (const QString &subFolder : subFolders)
        listFolder(subFolder, true, items);
}

platform::Error watchFolderError(int code, const QString &message, const QString &reason = QString())
{
    QVariantMap information;
    if (!reason.isEmpty())
        information.insert(QStringLiteral("Reason"), reason);
    return platform::Error(KVRWatchFolder::kErrorDomain, code, message, information);
}

} // namespace

KVRWatchFolder::KVRWatchFolder(const QString &folderPath, KVRWatchFolderDelegate *delegate)
    : KVRWatchFolder(folderPath, delegate, false, 0.5)
{
}

// Nothing is watched or listed until startWatching. Cleaning turns "/a/b/" into "/a/b", the form
// that withoutLastComponent yields for "/a/b/c"; with the slash kept, a shallow watch would match
// none of its items.
KVRWatchFolder::KVRWatchFolder(const QString &folderPath, KVRWatchFolderDelegate *delegate, bool deepWatch,
                               double latency)
    : m_delegate(delegate)
    , m_folderPath(folderPath)
    , m_cleanPath(QDir::cleanPath(folderPath))
    , m_latency(latency)
    , m_deepWatch(deepWatch)
    , m_propertiesToFetch{kNameKey, kIsDirectoryKey, kTypeIdentifierKey, kIsReadableKey}
{
}

KVRWatchFolder::~KVRWatchFolder()
{
    stopWatching();
}

// The path is checked before the running stream is looked at. The lock is held throughout, also
// while buildFilePaths calls the delegate, so watchFolderDidReloadCurrentURLs must not call
// startWatching, stopWatching or streamDescription during a start; URLs() takes the other lock and
// may be called.
bool KVRWatchFolder::startWatching(platform::Error *outError)
{
    platform::Error error;
    {
        std::lock_guard lock(m_eventStreamLock);
        struct stat status {};
        if (::stat(QFile::encodeName(m_folderPath).constData(), &status) != 0) {
            error = watchFolderError(kErrorFolderNotReachable,
                                     QStringLiteral("FolderPath not reachable when start watching (%1)").arg(m_folderPath));
        } else if (!S_ISDIR(status.st_mode)) {
            error = watchFolderError(kErrorFolderIsFile,
                                     QStringLiteral("Item at FolderPath is a file, not a directory (%1)").arg(m_folderPath));
        } else if (m_eventStream) {
            return true;
        } else {
            QString reason;
            // The callback holds a bare pointer to this watcher, which is why the destructor has
            // to stop the stream.
            m_eventStream = KVRWatchFolderStream::create(
                m_cleanPath, m_deepWatch, m_latency,
                [this](const QList<KVRWatchFolderEvent> &events) { receiveEvents(events); }, &reason);
            if (!m_eventStream) {
                error = watchFolderError(
                    kErrorCannotCreateStream,
                    QStringLiteral("WatchFolder Error: Unable to Create FSEventStream (Path '%1')").arg(m_folderPath),
                    reason);
            } else {
                // create() has already placed the watches, so a change made during this listing
                // waits in the kernel's queue until start() reads it. Listing before the watches
                // existed would leave a gap. An item made in between can be both in the map and in
                // an event, and is then reported as updated.
                buildFilePaths();
                m_eventStream->start();
                m_isWatchingPath.store(true);
            }
        }
    }
    if (outError)
        *outError = error;
    return error.isNull();
}

void KVRWatchFolder::stopWatching()
{
    {
        // Both locks end with this block, because invalidateAndReleaseEventStream takes
        // m_eventStreamLock again and a std::mutex cannot be locked twice by one thread.
        // Invalidating the stream there a second time does nothing.
        std::lock_guard lock(m_eventStreamLock);
        if (m_eventStream && m_eventStream->isStarted())
            m_eventStream->invalidate();
        m_isWatchingPath.store(false);
        std::lock_guard mapLock(m_monitorLock);
        m_pathsDict.clear();
    }
    invalidateAndReleaseEventStream();
}

// Does nothing without a stream. It leaves the map and m_isWatchingPath as they are; stopWatching
// is what resets those.
void KVRWatchFolder::invalidateAndReleaseEventStream()
{
    std::lock_guard lock(m_eventStreamLock);
    if (!m_eventStream)
        return;
    m_eventStream->invalidate();
    // Stopped from inside its own delivery: it goes once that has returned.
    if (m_eventStream->isDelivering())
        m_eventStream->deleteLater();
    else
        delete m_eventStream;
    m_eventStream = nullptr;
}

void KVRWatchFolder::buildFilePaths()
{
    // The disk is read before m_monitorLock is taken, so a thread asking for URLs() waits for the
    // refill of the map but not for the listing. The delegate is told after the lock is released
    // and can therefore call URLs() itself.
    QList<std::pair<QString, bool>> items;
    listFolder(m_cleanPath, m_deepWatch, items);
    {
        std::lock_guard lock(m_monitorLock);
        m_pathsDict.clear();
        for (const auto &[path, isDirectory] : items)
            m_pathsDict.insert(path, KnownItem{QUrl::fromLocalFile(path), isDirectory});
    }
    if (m_delegate)
        m_delegate->watchFolderDidReloadCurrentURLs(*this);
}

// With "/a/b" watched shallowly, "/a/b/c" passes and "/a/b/c/d" does not. A deep watch accepts any
// path without comparing it with the folder.
bool KVRWatchFolder::concernsFolder(const QString &path) const
{
    return m_deepWatch || withoutLastComponent(path) == m_cleanPath || path == m_cleanPath;
}

void KVRWatchFolder::receiveEvents(const QList<KVRWatchFolderEvent> &events)
{
    QList<KVRWatchFolderEvent> kept;
    bool dropped = false;
    for (const KVRWatchFolderEvent &event : events) {
        // The stream queues events for hidden names too, so they have to be dropped here before
        // they can reach the map.
        if (lastComponent(event.path()).startsWith(QLatin1Char('.')))
            continue;
        dropped = dropped || (event.flags() & KVRWatchFolderEvent::KernelDropped);
        kept.append(event);
    }
    if (dropped) {
        // Events were lost: weigh every known path and every path there now.
        QList<std::pair<QString, bool>> items;
        // Paths on disk reveal additions and paths in the map reveal removals, so both sets are
        // needed. With a and b in the map and b and c on disk, a is reported removed, c added and
        // b updated, whether b changed or not. The second mention of b is dropped in handleEvents.
        listFolder(m_cleanPath, m_deepWatch, items);
        for (const auto &item : items)
            kept.append(KVRWatchFolderEvent(item.first, KVRWatchFolderEvent::ScanSubDirs, 0));
        for (const QUrl &url : URLs())
            kept.append(KVRWatchFolderEvent(url.toLocalFile(), KVRWatchFolderEvent::ScanSubDirs, 0));
    }
    handleEvents(kept);
}

// Each path is weighed once, in the order of first mention, by its state now and not by its
// events. If a save writes a new "x.tmp" and renames it over a known "x" within one batch, "x" is
// reported as updated and "x.tmp" is just logged.
void KVRWatchFolder::handleEvents(const QList<KVRWatchFolderEvent> &events)
{
    QStringList paths;
    QSet<QString> seen;
    for (const KVRWatchFolderEvent &event : events) {
        const QString &path = event.path();
        // The folder itself is no item of the map.
        if (path == m_cleanPath || !concernsFolder(path) || seen.contains(path))
            continue;
        seen.insert(path);
        paths.append(path);
    }

    QList<QUrl> added, updated, deleted;
    for (const QString &path : paths) {
        bool isDirectoryNow = false;
        const bool exists = itemExists(path, &isDirectoryNow);
        // A copy, so the URL and kind stay usable after the lock is released and the entry
        // removed; the kind of a deleted item can no longer be read from disk.
        std::optional<KnownItem> known;
        {
            std::lock_guard lock(m_monitorLock);
            const auto found = m_pathsDict.constFind(path);
            if (found != m_pathsDict.constEnd())
                known = *found;
            if (known && !exists)
                m_pathsDict.remove(path);
        }
        if (known && exists) {
            if (m_delegate)
                m_delegate->watchFolderFileUpdatedAtURL(*this, known->url, known->isDirectory);
            updated.append(known->url);
        } else if (known) {
            if (m_delegate)
                m_delegate->watchFolderFileRemovedAtURL(*this, known->url, known->isDirectory);
            deleted.append(known->url);
        } else if (exists) {
            KVRConsole::log(QStringLiteral("added at path '%1'").arg(path));
            const KnownItem item{QUrl::fromLocalFile(path), isDirectoryNow};
            {
                // The map is changed before the delegate hears of it, here as for a removal, so
                // URLs() asked from the callback already agrees with the report. The lock is
                // released first, since URLs() takes it.
                std::lock_guard lock(m_monitorLock);
                m_pathsDict.insert(path, item);
            }
            if (m_delegate)
                m_delegate->watchFolderFileAddedAtURL(*this, item.url, item.isDirectory);
            added.append(item.url);
        } else {
            KVRConsole::log(QStringLiteral("Created and deleted '%1'").arg(path));
        }
    }
    // Follows the single reports of the batch. Paths that came and went still count, so the three
    // lists can all be empty.
    if (!paths.isEmpty() && m_delegate)
        m_delegate->watchFolder(*this, added, updated, deleted);
}

QList<QUrl> KVRWatchFolder::URLs() const
{
    // The result is a snapshot that later changes to the map do not touch.
    std::lock_guard lock(m_monitorLock);
    QList<QUrl> urls;
    urls.reserve(m_pathsDict.size());
    for (const KnownItem &item : m_pathsDict)
        urls.append(item.url);
    return urls;
}

QStringList KVRWatchFolder::propertiesToFetch() const
{
    std::lock_guard lock(m_monitorLock);
    return m_propertiesToFetch;
}

void KVRWatchFolder::setPropertiesToFetch(const QStringList &keys)
{
    std::lock_guard lock(m_monitorLock);
    m_propertiesToFetch = keys;
}

std::optional<QString> KVRWatchFolder::streamDescription() const
{
    // The lock keeps the stream from being deleted by the starting thread while another thread is
    // reading its description.
    std::lock_guard lock(m_eventStreamLock);
    if (!m_eventStream || !m_eventStream->isStarted())
        return std::nullopt;
    return m_eventStream->description();
}
