#include "platform/FileSystemEventStream.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace platform {

namespace {

std::atomic<uint64_t> g_lastEventId{0};

QString cleanedFolderPath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

FileSystemEventStream::FileSystemEventStream(const QStringList &paths, std::chrono::milliseconds latency,
                                             Callback callback, QObject *parent)
    : QObject(parent), m_latency(latency), m_callback(std::move(callback))
{
    for (const QString &path : paths) {
        const QString cleaned = cleanedFolderPath(path);
        if (!path.isEmpty() && !m_paths.contains(cleaned))
            m_paths.append(cleaned);
    }
    m_gatheringTimer.setSingleShot(true);
    m_gatheringTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_gatheringTimer, &QTimer::timeout, this, &FileSystemEventStream::deliver);
}

FileSystemEventStream::~FileSystemEventStream()
{
    stop();
}

uint64_t FileSystemEventStream::currentEventId()
{
    return g_lastEventId.load();
}

void FileSystemEventStream::start()
{
    if (m_started)
        return;
    m_started = true;
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FileSystemEventStream::folderChanged);
    // Folders that are not there are still ours: they simply report nothing.
    // The watcher only takes folders, so a file of the same name is left out.
    for (const QString &path : std::as_const(m_paths)) {
        if (QFileInfo(path).isDir())
            m_watcher->addPath(path);
    }
}

void FileSystemEventStream::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_gatheringTimer.stop();
    m_pendingFlags.clear();
    // Changes already queued by the watcher die with it.
    delete m_watcher;
    m_watcher = nullptr;
}

void FileSystemEventStream::folderChanged(const QString &folder)
{
    if (!m_started)
        return;
    uint32_t flags = kItemsChanged;
    // The watcher lets a folder go once it is removed or renamed.
    if (!QFileInfo(folder).isDir())
        flags |= kRootChanged;
    m_pendingFlags[folder] |= flags;
    if (!m_gatheringTimer.isActive())
        m_gatheringTimer.start(m_latency);
}

void FileSystemEventStream::deliver()
{
    if (!m_started || m_pendingFlags.isEmpty())
        return;
    QList<Event> events;
    for (const QString &folder : std::as_const(m_paths)) {
        if (const auto pending = m_pendingFlags.constFind(folder); pending != m_pendingFlags.cend())
            events.append(Event{++g_lastEventId, folder, *pending});
    }
    m_pendingFlags.clear();
    // The callback may stop or destroy this stream: nothing of it is touched
    // after the call.
    const Callback callback = m_callback;
    if (callback)
        callback(events);
}

} // namespace platform
