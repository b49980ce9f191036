/*
 * Reads inotify events for a folder, or a whole tree, and hands them over in timed batches.
 * create() opens the descriptor and places the watches; start() attaches the notifier and reads
 * what has come in since. readEvents translates kernel masks into flags and passes them to queue,
 * which opens the latency window, and the timer's end calls deliver. m_watches ties the kernel's
 * watch numbers to folder paths, since an event carries just a number and a name. invalidate()
 * ends it all for good.
 */
#include "KVRIOLib/graphics/KVRWatchFolderStream.h"

#include <QFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by streams that may live on different threads, hence atomic. It is raised before use, so
// the first event gets 1 and 0 stays free for events not read from a stream.
std::atomic<uint64_t> s_lastEventId{0};

// IN_ONLYDIR makes the watch fail on anything but a folder, and IN_DONT_FOLLOW keeps a link from
// being followed. IN_EXCL_UNLINK ends events for files that are deleted but still open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE
                                | IN_ATTRIB | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

bool isHiddenName(const char *name)
{
    return name[0] == '.';
}

QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

} // namespace

KVRWatchFolderStream *KVRWatchFolderStream::create(const QString &folder, bool deep, double latencySeconds,
                                                   Callback callback, QString *error)
{
    const int descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    auto *stream = new KVRWatchFolderStream(descriptor, folder, deep, latencySeconds, std::move(callback));
    // Items already there are not reported, as the owner lists them itself. On failure the
    // destructor closes the descriptor through invalidate().
    if (!stream->addWatches(folder, false, error)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

KVRWatchFolderStream::KVRWatchFolderStream(int descriptor, const QString &folder, bool deep, double latencySeconds,
                                           Callback callback)
    : m_descriptor(descriptor)
    , m_folder(folder)
    , m_deep(deep)
    , m_latencyMs(int(std::lround(std::max(0.0, latencySeconds) * 1000.0)))
    , m_callback(std::move(callback))
{
    // Latency is rounded to whole milliseconds and a negative one counts as 0: 0.5 s gives 500.
    m_gatheringTimer.setSingleShot(true);
    m_gatheringTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_gatheringTimer, &QTimer::timeout, this, &KVRWatchFolderStream::deliver);
}

KVRWatchFolderStream::~KVRWatchFolderStream()
{
    invalidate();
}

void KVRWatchFolderStream::start()
{
    if (m_started || m_invalid)
        return;
    // Must be set before readEvents below, because queue starts the timer just for a started
    // stream; otherwise the first events would wait for a later one.
    m_started = true;
    m_notifier = new QSocketNotifier(m_descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &KVRWatchFolderStream::readEvents);
    // Events may have come between the watch and the start (the listing).
    readEvents();
}

void KVRWatchFolderStream::invalidate()
{
    if (m_invalid)
        return;
    m_invalid = true;
    m_started = false;
    m_gatheringTimer.stop();
    m_pending.clear();
    // The notifier goes before the descriptor is closed, or it would be left watching a number the
    // system may give to another file.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        delete m_notifier;
        m_notifier = nullptr;
    }
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
        m_descriptor = -1;
    }
    m_watches.clear();
}

QString KVRWatchFolderStream::description() const
{
    // Only what never changes while the stream runs: any thread may ask.
    return QStringLiteral("inotify stream on '%1' (descriptor %2, %3, latency %4 ms)")
        .arg(m_folder)
        .arg(m_descriptor)
        .arg(m_deep ? QStringLiteral("deep") : QStringLiteral("shallow"))
        .arg(m_latencyMs);
}

// Returns false just when this folder itself cannot be watched; failures further down are passed
// over. The watch is placed before the listing, so an item made meanwhile is caught by one or the
// other, and perhaps queued twice.
bool KVRWatchFolderStream::addWatches(const QString &folder, bool report, QString *error)
{
    const QByteArray path = QFile::encodeName(folder);
    const int watch = inotify_add_watch(m_descriptor, path.constData(), kWatchMask);
    if (watch < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // inotify gives a folder it already watches the same number again, so for a folder moved
    // within the tree this replaces the old path and later events carry the new one.
    m_watches.insert(watch, folder);
    if (!m_deep && !report)
        return true;

    DIR *directory = ::opendir(path.constData());
    if (!directory)
        return true; // gone meanwhile: its removal is reported by its parent
    while (const dirent *entry = ::readdir(directory)) {
        if (isHiddenName(entry->d_name))
            continue;
        // Links are not followed, so a link to a folder counts as a file and cannot lead the
        // recursion round in a loop.
        struct stat status {};
        if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isDirectory = S_ISDIR(status.st_mode);
        const QString child = joined(folder, QFile::decodeName(entry->d_name));
        if (report)
            queue(child, KVRWatchFolderEvent::ItemCreated
                             | (isDirectory ? KVRWatchFolderEvent::ItemIsDir : KVRWatchFolderEvent::ItemIsFile));
        if (m_deep && isDirectory)
            addWatches(child, report, nullptr);
    }
    ::closedir(directory);
    return true;
}

void KVRWatchFolderStream::readEvents()
{
    if (m_invalid)
        return;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        // The descriptor is non-blocking, so the loop ends once the queue is empty. A read returns
        // whole events, never part of one.
        const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length <= 0)
            break; // EAGAIN: all read
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // Advanced before the checks, so that each continue moves on to the next event. The
            // length includes the name's padding: with a 16-byte header and a len of 16, the next
            // event begins 32 bytes on.
            at += ssize_t(sizeof(inotify_event) + event->len);

            // Tested first because an overflow belongs to no watch and has no name, so the checks
            // below would discard it.
            if (event->mask & IN_Q_OVERFLOW) {
                queue(m_folder, KVRWatchFolderEvent::KernelDropped | KVRWatchFolderEvent::ScanSubDirs);
                continue;
            }
            // The kernel has dropped this watch, for example because its folder was deleted.
            if (event->mask & IN_IGNORED) {
                m_watches.remove(event->wd);
                continue;
            }
            // A watched folder's own events (its attributes, its removal) are
            // not items of the folder; its parent reports its removal.
            if (event->len == 0 || event->name[0] == '\0')
                continue;
            const auto folder = m_watches.constFind(event->wd);
            if (folder == m_watches.constEnd())
                continue;
            // The path is built before addWatches runs below, since inserting into m_watches
            // invalidates the iterator.
            const QString path = joined(*folder, QFile::decodeName(event->name));
            const bool isDirectory = event->mask & IN_ISDIR;

            // A folder moved in carries IN_MOVED_TO and IN_ISDIR, which gives ItemIsDir,
            // ItemCreated and ItemRenamed, together 0x20900.
            uint32_t flags = isDirectory ? KVRWatchFolderEvent::ItemIsDir : KVRWatchFolderEvent::ItemIsFile;
            if (event->mask & (IN_CREATE | IN_MOVED_TO))
                flags |= KVRWatchFolderEvent::ItemCreated;
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                flags |= KVRWatchFolderEvent::ItemRemoved;
            if (event->mask & (IN_MOVED_FROM | IN_MOVED_TO))
                flags |= KVRWatchFolderEvent::ItemRenamed;
            if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                flags |= KVRWatchFolderEvent::ItemModified;
            if (event->mask & IN_ATTRIB)
                flags |= KVRWatchFolderEvent::ItemInodeMetaMod;
            queue(path, flags);

            // Comes after the folder's own event is queued, so a folder precedes its contents in
            // the batch.
            if (m_deep && isDirectory && (event->mask & (IN_CREATE | IN_MOVED_TO)) && !isHiddenName(event->name))
                addWatches(path, true, nullptr);
        }
    }
}

void KVRWatchFolderStream::queue(const QString &path, uint32_t flags)
{
    m_pending.append(KVRWatchFolderEvent(path, flags, ++s_lastEventId));
    // A running timer is not restarted, so steady changes cannot put off delivery. With 500 ms,
    // events at 0, 100 and 450 ms share the batch due at 500, and one at 600 opens a window to
    // 1100.
    if (m_started && !m_gatheringTimer.isActive())
        m_gatheringTimer.start(m_latencyMs);
}

void KVRWatchFolderStream::deliver()
{
    if (m_invalid || m_pending.isEmpty())
        return;
    // The batch is moved out first, because the callback may call invalidate(), which clears
    // m_pending. The stream must survive the callback, as m_delivering is written after it.
    const QList<KVRWatchFolderEvent> batch = std::exchange(m_pending, {});
    m_delivering = true;
    m_callback(batch);
    m_delivering = false;
}
