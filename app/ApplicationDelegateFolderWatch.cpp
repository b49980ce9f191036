// The folder watch and the logo folder of ApplicationDelegate (see
// ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "playlist/ActionsController.h"

#include <QDir>
#include <QPointer>

namespace {

const QString kLogoFilenamesDidChange = QStringLiteral("LogoFilenamesDidChange");
const QString kDefaultLogoFolderPathKey = QStringLiteral("defaultLogoFolderPath");
const QString kDefaultLogoNameKey = QStringLiteral("defaultLogoName");

// Changes of a burst are gathered this long before they are handed over.
constexpr std::chrono::milliseconds kFolderWatchLatency(1000);

// The acceptable logo images of the folder, by name. Runs on a global queue.
QStringList acceptableLogoFilenames(const QString &folder)
{
    // Only files: a pipe or a device named like an image would hold the
    // reader forever. A folder that cannot be listed gives none.
    const QStringList entries =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList names;
    for (const QString &name : entries) {
        if (DevicePlaybackController::isAcceptableLogoOverlayFileAtPath(QDir(folder).filePath(name)))
            names.append(name);
    }
    return names;
}

} // namespace

// --- Start-up steps (init) ------------------------------------------------------

void ApplicationDelegate::clearFolderWatch()
{
    step("clearFolderWatch");
    unregisterForFSEvents();
}

void ApplicationDelegate::setLogoFolderFromDefaults()
{
    step("setLogoFolderFromDefaults");
    m_logoFilenames.clear();
    const platform::Defaults &defaults = platform::Defaults::standard();
    // Also starts the first folder watch when a folder is set.
    setLogoFolderPath(defaults.stringForKey(kDefaultLogoFolderPathKey));
    setDefaultLogoFileName(defaults.stringForKey(kDefaultLogoNameKey));
}

// --- Folder watch ---------------------------------------------------------------

QString ApplicationDelegate::actionsFolderPath() const
{
    if (m_actionsController)
        return m_actionsController->actionsFolderPath();
    return m_configuration.actionsFolderPath.isEmpty() ? ActionsController::defaultActionsFolderPath()
                                                       : m_configuration.actionsFolderPath;
}

void ApplicationDelegate::subscribeToFolderChanges()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QStringList paths{actionsFolderPath()};
    const QString logoFolder = logoFolderPath();
    if (!logoFolder.isEmpty())
        paths.append(logoFolder);
    registerForFSEventsAtPaths(paths);
}

void ApplicationDelegate::unsubscribeToFolderChanges()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    unregisterForFSEvents();
}

void ApplicationDelegate::registerForFSEventsAtPaths(const QStringList &paths)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // One stream at a time.
    unregisterForFSEvents();
    // The stream goes before this object does (it is declared after what the
    // callback uses), so the callback never finds it gone.
    m_fsEventsStream = std::make_unique<platform::FileSystemEventStream>(
        paths, kFolderWatchLatency,
        [this](const QList<platform::FileSystemEventStream::Event> &events) { fsEventsCallback(events); });
    m_fsEventsStream->start();
}

void ApplicationDelegate::unregisterForFSEvents()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!m_fsEventsStream)
        return;
    m_fsEventsStream->stop();
    // The callback may be what stops the stream: let it return first.
    m_fsEventsStream.release()->deleteLater();
}

void ApplicationDelegate::fsEventsCallback(const QList<platform::FileSystemEventStream::Event> &events)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QDateTime delivered = platform::Clock::now();
    for (const auto &event : events) {
        if (event.flags & platform::FileSystemEventStream::kHistoryDone)
            continue;
        addFileSystemEvent({
            {QStringLiteral("id"), QVariant::fromValue<quint64>(event.id)},
            {QStringLiteral("path"), QDir::cleanPath(event.path)},
            {QStringLiteral("flag"), QString::asprintf("%04lx", static_cast<unsigned long>(event.flags))},
            {QStringLiteral("time"), delivered},
        });
    }
}

void ApplicationDelegate::addFileSystemEvent(const QVariantMap &event)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QString path = event.value(QStringLiteral("path")).toString();
    // Event paths are clean; the folders are compared in the same form, so a
    // folder set with a trailing separator still matches.
    const QString logoFolder = logoFolderPath();
    if (!logoFolder.isEmpty() && path.startsWith(QDir::cleanPath(logoFolder)))
        updateLogoFilenames();
    const QString actionsFolder = actionsFolderPath();
    if (m_actionsController && !actionsFolder.isEmpty() && path.startsWith(QDir::cleanPath(actionsFolder)))
        m_actionsController->loadActions();
}

// --- Logo folder ----------------------------------------------------------------

QString ApplicationDelegate::logoFolderPath() const
{
    std::lock_guard lock(m_logoMutex);
    return m_logoFolderPath;
}

void ApplicationDelegate::setLogoFolderPath(const QString &path)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (path.isNull() || path == logoFolderPath())
        return;
    unsubscribeToFolderChanges();
    // A scan of the previous folder still under way must not land here.
    ++m_logoScanGeneration;
    setLogoFilenames({});
    {
        std::lock_guard lock(m_logoMutex);
        m_logoFolderPath = path;
    }
    platform::Defaults::standard().setValue(kDefaultLogoFolderPathKey, path);
    updateLogoFilenames();
    subscribeToFolderChanges();
}

QStringList ApplicationDelegate::logoFilenames() const
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    return m_logoFilenames;
}

void ApplicationDelegate::setLogoFilenames(const QStringList &names)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_logoFilenames = names;
    platform::NotificationCenter::defaultCenter().post(kLogoFilenamesDidChange, nullptr,
                                                       {{platform::Notification::kObjectValueKey, names}});
}

QString ApplicationDelegate::defaultLogoFileName() const
{
    std::lock_guard lock(m_logoMutex);
    return m_defaultLogoFileName;
}

void ApplicationDelegate::setDefaultLogoFileName(const QString &name)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    {
        std::lock_guard lock(m_logoMutex);
        m_defaultLogoFileName = name;
    }
    platform::Defaults::standard().setValue(kDefaultLogoNameKey, name);
}

void ApplicationDelegate::updateLogoFilenames()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const QString folder = logoFolderPath();
    if (folder.isEmpty())
        return;
    const uint64_t generation = ++m_logoScanGeneration;
    QPointer<ApplicationDelegate> delegate(this);
    platform::Dispatch::globalQueue(platform::DispatchPriority::Default)->async([delegate, folder, generation] {
        const QStringList names = acceptableLogoFilenames(folder);
        platform::Dispatch::mainQueue()->async([delegate, names, generation] {
            // Only the latest scan of the current folder sets the list: an
            // older one finishing last would bring back what is gone.
            if (delegate && generation == delegate->m_logoScanGeneration)
                delegate->setLogoFilenames(names);
        });
    });
}
