/*
 * Finds device plug-ins on disk, vets and loads them, and turns what they report into two
 * name-sorted lists of inputs and outputs. A plug-in passes the file checks, gets this registry as
 * its delegate and is then asked for its devices; later arrivals and departures come in through
 * the same delegate calls. The recursive m_mutex orders the list changes, while each list hands
 * out snapshots under a lock of its own. One shared instance is made on the main thread and let go
 * at quit, after which no second one is made.
 */
#include "KVRIOLib/devices/KVRDeviceController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/devices/KVRDeviceControllerProtocol.h"
#include "KVRIOLib/devices/KVRStreamingServerProtocol.h"
#include "platform/Dispatch.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QPluginLoader>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initDeviceImageResources()
{
    // The argument is the base name of the .qrc file. Without this call the linker may drop the
    // resource data from the static library, and paths under ":/images/" would find nothing.
    Q_INIT_RESOURCE(KVRDeviceImages);
}

namespace {

// Held just long enough to copy, set or move the pointer. When both are needed,
// s_sharedCreationMutex is taken first, so keep that order.
std::mutex s_sharedMutex;
std::shared_ptr<KVRDeviceController> s_sharedDeviceController; // guarded by s_sharedMutex
// Held around the making of the instance; recursive so that a call made
// while the plug-ins load (from their own code) answers null instead of
// waiting for itself.
std::recursive_mutex s_sharedCreationMutex;
// Set before the plug-ins load and not reset afterwards. A nested call during loading and a call
// after quit therefore both see true and get whatever the pointer holds, which is null.
bool s_sharedCreationStarted = false; // guarded by s_sharedCreationMutex
// Atomic because the limit may be set on one thread while another is about to wait.
std::atomic<int64_t> s_sharedCreationWaitLimitMilliseconds{KVRDeviceController::kSharedCreationWaitLimit.count()};
std::atomic<bool> s_sharedCreationTimeOutLogged{false};

const QString kLegacyMarker = QStringLiteral("Legacy");
const QString kLegacySuffix = QStringLiteral(" Legacy.bundle");

// Compares the pointers, not names or IDs, so two inputs that share a name remain separate
// entries.
template <typename T>
bool containsObject(const QList<std::shared_ptr<T>> &list, const std::shared_ptr<T> &object)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const auto &each) { return each == object; });
}

// Works on its own copy of the list. The nulls have to go before anything enters the registry,
// because sorting and the name and ID look-ups dereference each entry without a check.
template <typename T>
QList<std::shared_ptr<T>> withoutNulls(QList<std::shared_ptr<T>> list)
{
    list.removeIf([](const auto &each) { return !each; });
    return list;
}

} // namespace

KVRDeviceController::KVRDeviceController()
    : m_availableInputs(*this, kAvailableInputsKey), m_availableOutputs(*this, kAvailableOutputsKey)
{
    // The application's end stands for the platform's will-terminate
    // notification.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        // Serves as the context object of the connection: destroying it ends the connection, so
        // the lambda cannot run with a dangling `this`.
        m_quitObserver = std::make_unique<QObject>();
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_quitObserver.get(), [this] { quit(); });
    }
}

KVRDeviceController::~KVRDeviceController()
{
    // Comes first, so announcements still waiting in the main queue are dropped when their turn
    // comes.
    m_life->alive.store(false);
    m_quitObserver.reset();
    QList<QObject *> controllers;
    {
        // The list is copied so that the plug-ins are called without the lock; a plug-in thread
        // that is just reporting a device can then still get m_mutex.
        std::lock_guard lock(m_mutex);
        controllers = m_deviceControllers;
    }
    // A plug-in must not report to a registry that is gone. Plug-ins loaded
    // but not (yet) listed are told too.
    for (Loaded &loaded : m_loaded) {
        if (loaded.instance && !controllers.contains(loaded.instance.data()))
            controllers.append(loaded.instance.data());
    }
    for (QObject *object : std::as_const(controllers)) {
        if (auto *controller = qobject_cast<KVRDeviceControllerProtocol *>(object))
            controller->setDelegate(nullptr);
    }
    // The plug-ins stay loaded for the run: their outputs and inputs may
    // still be held elsewhere. Destroying a loader does not unload.
}

// Main thread (or, without an application object, the caller's). The first
// call makes the instance; later ones find it, or nothing after quit or while
// the first is still loading the plug-ins on this thread.
static std::shared_ptr<KVRDeviceController> makeSharedDeviceController()
{
    // Other threads queue up here while the instance is made; the thread making it passes through
    // again, because the mutex is recursive, and leaves at the check below.
    std::lock_guard creation(s_sharedCreationMutex);
    if (s_sharedCreationStarted) {
        std::lock_guard lock(s_sharedMutex);
        return s_sharedDeviceController;
    }
    s_sharedCreationStarted = true;
    auto controller = std::make_shared<KVRDeviceController>();
    controller->loadPluginsFromBundle(KVRDeviceController::mainBundlePath());
    std::lock_guard lock(s_sharedMutex);
    // Published after loading has finished, so a caller does not receive a registry whose lists
    // are still being filled by the first load.
    s_sharedDeviceController = controller;
    return controller;
}

// The usual call ends at the first check, with one short lock. Otherwise the making is done
// directly or passed to the main queue, depending on the calling thread.
std::shared_ptr<KVRDeviceController> KVRDeviceController::sharedDeviceController()
{
    {
        std::lock_guard lock(s_sharedMutex);
        if (s_sharedDeviceController)
            return s_sharedDeviceController;
    }
    const platform::DispatchQueuePtr mainQueue = platform::Dispatch::mainQueue();
    if (!QCoreApplication::instance()) {
        // No event loop to hand the work to: the caller stands for the main
        // thread (nothing is loaded without the program's folder anyway).
        return makeSharedDeviceController();
    }
    // On the main thread the work is done in place: waiting here for the main queue would hold up
    // the very thread that has to serve it.
    if (mainQueue->isCurrent())
        return makeSharedDeviceController();

    // Plug-ins are loaded, and their objects live, on the main thread.
    std::shared_ptr<KVRDeviceController> made;
    // Read once, so the time waited and the time in the log line agree: 10000 ms is reported as 10
    // s.
    const std::chrono::milliseconds limit(s_sharedCreationWaitLimitMilliseconds.load());
    if (!mainQueue->syncFor(limit, [&made] { made = makeSharedDeviceController(); })) {
        // exchange returns the previous value, so just the first thread to time out writes the
        // line, even if several do so together.
        if (!s_sharedCreationTimeOutLogged.exchange(true)) {
            KVRLogController::logMessage(
                QStringLiteral("Error: The device registry could not be made: the main thread did not answer within %1 s.")
                    .arg(double(limit.count()) / 1000.0),
                1, false);
        }
        return nullptr;
    }
    // Can still be null although the wait succeeded, for instance after quit.
    return made;
}

void KVRDeviceController::setSharedCreationWaitLimit(std::chrono::milliseconds limit)
{
    s_sharedCreationWaitLimitMilliseconds.store(limit.count());
}

void KVRDeviceController::quit()
{
    if (m_quitObserver)
        QObject::disconnect(QCoreApplication::instance(), nullptr, m_quitObserver.get(), nullptr);
    // The pointer is moved out under the lock but released later, so the destructor does not run
    // while s_sharedMutex is held.
    std::shared_ptr<KVRDeviceController> released;
    {
        std::lock_guard lock(s_sharedMutex);
        released = std::move(s_sharedDeviceController);
    }
    // This may be that instance, called from its own observer: it goes from
    // the main queue, after the call has returned.
    if (released)
        platform::Dispatch::mainQueue()->async([released] {});
}

// applicationDirPath needs an application object. The empty path given without one travels through
// builtInPlugInsPath to loadPluginsFromBundle, which then loads nothing.
QString KVRDeviceController::mainBundlePath()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
}

QString KVRDeviceController::builtInPlugInsPath(const QString &bundlePath)
{
    return bundlePath.isEmpty() ? QString() : QDir(bundlePath).filePath(QStringLiteral("plugins"));
}

// Follows symbolic links, as stat does, so callers pass canonical paths. Anything that cannot be
// examined, is of the wrong kind, is writable by group or others, or belongs to someone other than
// this user or root is refused. Mode 0755 passes; 0775 fails, because its group-write bit 0020 is
// set.
bool KVRDeviceController::isSafeLocation(const QString &path, bool folder) const
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
        return false;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return false;
    return status.st_uid == ::getuid() || status.st_uid == 0;
}

void KVRDeviceController::loadPluginsFromBundle(const QString &bundlePath)
{
    const QString pluginsPath = builtInPlugInsPath(bundlePath);
    QList<QObject *> controllers;
    const QDir folder(pluginsPath);
    // An empty QDir path means the current directory, so without the first two tests plug-ins
    // could be picked up from wherever the program was started.
    if (!pluginsPath.isEmpty() && QDir::isAbsolutePath(pluginsPath) && folder.exists() && folder.isReadable()) {
        // Plug-ins run inside the program: a folder that someone else can
        // write could hand us any code.
        if (!isSafeLocation(folder.canonicalPath(), true)) {
            KVRLogController::logMessage(
                QStringLiteral("Error: The plug-ins folder %1 can be changed by other users; no plug-in is loaded from it.")
                    .arg(QDir::toNativeSeparators(pluginsPath)),
                0, true);
        } else {
            // Sorting by name fixes the loading order, and with it the order in which the plug-ins
            // are later searched and asked for virtual outputs.
            const QStringList entries =
                folder.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &entry : entries) {
                // Legacy files are reached through loadPluginAtPath alone, when the regular
                // plug-in's driver is too old. The match is case-sensitive and applies anywhere in
                // the name.
                if (entry.contains(kLegacyMarker))
                    continue;
                QObject *instance = nullptr;
                if (!loadPluginAtPath(folder.filePath(entry), &instance) || !instance)
                    continue;
                // The delegate is set before setDeviceControllers runs searchCards, so a plug-in
                // can already report devices during that search.
                if (auto *controller = qobject_cast<KVRDeviceControllerProtocol *>(instance))
                    controller->setDelegate(this);
                controllers.append(instance);
            }
        }
    }
    // Also reached with an empty list when the folder was missing or refused; the registry then
    // simply has no controllers.
    setDeviceControllers(controllers);
}

// The checks run from the path, through ownership and metadata, to the object itself, so the
// plug-in's code first runs at loader->instance(). Entries that are no plug-ins fail quietly,
// while most other refusals are logged. An outdated driver makes the method call itself for the
// legacy sibling.
bool KVRDeviceController::loadPluginAtPath(const QString &path, QObject **instance)
{
    // Cleared up front so that every failing return leaves the caller with null.
    if (instance)
        *instance = nullptr;
    const QFileInfo entry(path);
    // Empty for a missing file and for a link that leads nowhere.
    const QString filePath = entry.canonicalFilePath();
    if (filePath.isEmpty() || !QFileInfo(filePath).isFile())
        return false; // nothing there, or not a plug-in file: skipped quietly

    const QString displayPath = QDir::toNativeSeparators(entry.absoluteFilePath());
    // Canonical as well, so a plug-ins folder that is itself reached through a link still compares
    // equal. An entry /app/plugins/a.bundle linked to /tmp/a.bundle gives "/tmp" against
    // "/app/plugins" and is refused; a link to a neighbour in the same folder passes.
    const QString folderPath = QFileInfo(entry.absolutePath()).canonicalFilePath();
    if (QFileInfo(filePath).absolutePath() != folderPath) {
        KVRLogController::logMessage(
            QStringLiteral("Error: The plug-in %1 is not loaded: it leads outside its folder.").arg(displayPath), 0, true);
        return false;
    }
    // The folder is tested here too, because this method can be called directly, without the check
    // in loadPluginsFromBundle.
    if (!isSafeLocation(filePath, false) || !isSafeLocation(folderPath, true)) {
        KVRLogController::logMessage(
            QStringLiteral("Error: The plug-in %1 is not loaded: it or its folder can be changed by other users.")
                .arg(displayPath),
            0, true);
        return false;
    }

    // The metadata is read from the file without loading it, so a plug-in
    // built for another interface runs none of its code.
    auto loader = std::make_unique<QPluginLoader>(filePath);
    const QJsonObject metaData = loader->metaData();
    if (metaData.isEmpty())
        return false; // not a plug-in
    const QString interfaceID = metaData.value(QStringLiteral("IID")).toString();
    if (interfaceID != QLatin1String(KVRDeviceControllerProtocol_iid)) {
        KVRLogController::logMessage(
            QStringLiteral("Error: The plug-in %1 is not loaded: it was built for the interface \"%2\", this version needs \"%3\".")
                .arg(displayPath, interfaceID, QLatin1String(KVRDeviceControllerProtocol_iid)),
            0, true);
        return false;
    }

    // Loads the library and creates its main object, or returns the existing one if the file is
    // already loaded.
    QObject *object = loader->instance();
    if (!object) {
        KVRLogController::logMessage(
            QStringLiteral("Plugin %1 could not be loaded: %2").arg(displayPath, loader->errorString()), 3, false);
        return false;
    }
    // The metadata only states an interface; the cast confirms that the object really implements
    // it.
    auto *controller = qobject_cast<KVRDeviceControllerProtocol *>(object);
    if (!controller) {
        // Explicit, because destroying the loader would leave the library loaded.
        loader->unload();
        return false;
    }

    if (controller->driverIsUpToDate()) {
        KVRLogController::logMessage(
            QStringLiteral("Plugin %1 (v.%2) loaded").arg(controller->pluginName(), controller->pluginVersionString()),
            2, false);
        if (instance)
            *instance = object;
        // Keeps the loader beside the object it made. The QPointer turns null if the object is
        // deleted, which the destructor checks for.
        m_loaded.push_back(Loaded{std::move(loader), QPointer<QObject>(object)});
        return true;
    }

    // Asked for before unloading, which deletes the plug-in's main object and leaves `controller`
    // dangling.
    const QString pluginName = controller->pluginName();
    loader->unload();
    // "Foo.bundle" leads to "Foo Legacy.bundle". If that driver is outdated too, the nested call
    // looks for "Foo Legacy Legacy.bundle"; the chain ends at the first name that does not exist.
    const QString legacyPath = QDir(entry.absolutePath()).filePath(entry.completeBaseName() + kLegacySuffix);
    if (QFileInfo::exists(legacyPath) && loadPluginAtPath(legacyPath, instance))
        return true;
    KVRLogController::logMessage(
        QStringLiteral("Error: %1's driver is too old. Please update to a newer version.").arg(pluginName), 0, true);
    return false;
}

// The lock covers just the swap of the lists. The plug-ins are searched without it, so their own
// threads can report devices meanwhile without blocking on this loop.
void KVRDeviceController::setDeviceControllers(const QList<QObject *> &controllers)
{
    {
        std::lock_guard lock(m_mutex);
        m_devices.clear();
        m_deviceControllers = controllers;
    }
    for (QObject *object : controllers) {
        auto *controller = qobject_cast<KVRDeviceControllerProtocol *>(object);
        if (!controller)
            continue;
        controller->searchCards();
        // Each device takes the same path as one plugged in later, including the sorting, the
        // announcements and the skipping of null.
        for (const std::shared_ptr<KVRDevice> &device : controller->devices())
            deviceAppeared(device);
    }
}

QList<QObject *> KVRDeviceController::deviceControllers() const
{
    std::lock_guard lock(m_mutex);
    return m_deviceControllers;
}

QList<std::shared_ptr<KVRDevice>> KVRDeviceController::devices() const
{
    std::lock_guard lock(m_mutex);
    return m_devices;
}

// Relies on the list's own lock, not m_mutex, so a reader need not wait for a whole device to be
// entered.
KVRDeviceInputList KVRDeviceController::availableInputs() const
{
    return m_availableInputs.snapshot();
}

KVRDeviceOutputList KVRDeviceController::availableOutputs() const
{
    return m_availableOutputs.snapshot();
}

// In the order of the sorted list. Indexes match availableInputs only while no device comes or
// goes between the two calls.
QStringList KVRDeviceController::inputNames() const
{
    QStringList names;
    for (const auto &input : availableInputs())
        names.append(input->name());
    return names;
}

QStringList KVRDeviceController::outputNames() const
{
    QStringList names;
    for (const auto &output : availableOutputs())
        names.append(output->name());
    return names;
}

// The match is exact and case-sensitive. Of several inputs with the same name, the one listed
// first wins, which is the one entered earlier.
std::shared_ptr<KVRDeviceInput> KVRDeviceController::inputWithName(const QString &name) const
{
    for (const auto &input : availableInputs()) {
        if (input->name() == name)
            return input;
    }
    return nullptr;
}

std::shared_ptr<KVRDeviceInput> KVRDeviceController::inputWithUniqueID(const QString &uniqueID) const
{
    for (const auto &input : availableInputs()) {
        if (input->uniqueID() == uniqueID)
            return input;
    }
    return nullptr;
}

std::shared_ptr<KVRDeviceOutput> KVRDeviceController::outputWithName(const QString &name) const
{
    for (const auto &output : availableOutputs()) {
        if (output->name() == name)
            return output;
    }
    return nullptr;
}

std::shared_ptr<KVRDeviceOutput> KVRDeviceController::outputWithUniqueID(const QString &uniqueID) const
{
    for (const auto &output : availableOutputs()) {
        if (output->uniqueID() == uniqueID)
            return output;
    }
    return nullptr;
}

std::shared_ptr<KVRDeviceOutput> KVRDeviceController::createVirtualOutputWithName(const QString &name, bool hidden)
{
    // Iterates over a copy, so m_mutex is not held while the plug-in creates the output.
    for (QObject *object : deviceControllers()) {
        // The class is recognised by its name through Qt's meta-object, which also accepts
        // subclasses. The first match decides: if it lacks the server interface the answer is null
        // and no further plug-in is asked.
        if (!object || !object->inherits(kKVRStreamingServerControllerClassName))
            continue;
        auto *server = qobject_cast<KVRStreamingServerProtocol *>(object);
        return server ? server->createVirtualOutputWithName(name, hidden) : nullptr;
    }
    return nullptr;
}

// Takes a plain integer, so a value outside the enum is allowed; it yields an empty name, which
// deviceLogoImageForDeviceType turns into a null image.
QString KVRDeviceController::deviceLogoImageNameForDeviceType(int32_t deviceType)
{
    switch (deviceType) {
    case KVRDeviceTypeAJA:
        return QStringLiteral("Source_AJA");
    case KVRDeviceTypeDeckLink:
        return QStringLiteral("Source_DeckLink");
    case KVRDeviceTypeDeltacast:
        return QStringLiteral("Source_Deltacast");
    case KVRDeviceTypeVNTV:
    case KVRDeviceTypeVNTVOther:
        return QStringLiteral("Source_VNTV");
    case KVRDeviceTypeVNTN:
        return QStringLiteral("Source_VNTN");
    case KVRDeviceTypeVNTCGS:
        return QStringLiteral("Source_VNTCGS");
    case KVRDeviceTypeVNTCG:
        return QStringLiteral("Source_VNTCG");
    default:
        return QString();
    }
}

QImage KVRDeviceController::deviceLogoImageForDeviceType(int32_t deviceType)
{
    // The method is static and may be entered by several threads at once; call_once lets one
    // register the resources while the others wait.
    static std::once_flag once;
    std::call_once(once, initDeviceImageResources);
    const QString name = deviceLogoImageNameForDeviceType(deviceType);
    return name.isEmpty() ? QImage() : QImage(QStringLiteral(":/images/") + name);
}

// The caller must hold m_mutex: the positions are worked out from a snapshot and would be wrong if
// another change slipped in before the insert.
template <typename T>
void KVRDeviceController::insertSorted(platform::ObservableList<std::shared_ptr<T>> &list,
                                       const QList<std::shared_ptr<T>> &added)
{
    // The merged list sorted by name gives the positions of the new objects;
    // inserting them there, in ascending order, keeps the list sorted and
    // tells observers exactly where each went.
    struct Named
    {
        // Each name is read once, so the sort compares fixed values even if a device renames
        // itself meanwhile.
        QString name;
        std::shared_ptr<T> object;
        bool isNew;
    };
    std::vector<Named> merged;
    for (const auto &object : list.snapshot())
        merged.push_back({object->name(), object, false});
    for (const auto &object : added)
        merged.push_back({object->name(), object, true});
    // Stable, with the existing objects placed first, so equal names keep their order and a
    // newcomer goes behind them. The comparison is by character code: "Z" sorts before "a".
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Named &a, const Named &b) { return QString::compare(a.name, b.name) < 0; });
    platform::IndexSet positions;
    QList<std::shared_ptr<T>> objects;
    for (std::size_t index = 0; index < merged.size(); ++index) {
        if (merged[index].isNew) {
            positions.add(qsizetype(index));
            objects.append(merged[index].object);
        }
    }
    // The positions are indexes in the finished list. With A and C present and B and D added, the
    // merge is A, B, C, D, so B and D go in at 1 and 3.
    list.insert(objects, positions);
}

// Finds the indexes under the list's lock and removes them in a second step; the caller's m_mutex
// keeps them valid in between. Objects that are not listed are ignored.
template <typename T>
void KVRDeviceController::removeObjects(platform::ObservableList<std::shared_ptr<T>> &list,
                                        const QList<std::shared_ptr<T>> &removed)
{
    const platform::IndexSet positions = list.withLock([&](const QList<std::shared_ptr<T>> &items) {
        platform::IndexSet found;
        for (qsizetype index = 0; index < items.size(); ++index) {
            if (containsObject(removed, items.at(index)))
                found.add(index);
        }
        return found;
    });
    list.remove(positions);
}

// The queued block holds the Life flag, not the registry, so it does not prolong the registry's
// life; the bare pointer merely identifies the sender. Checking the flag and posting are not
// interrupted by the destructor as long as that runs on the main thread too.
void KVRDeviceController::postOnMainQueue(const QString &name, const QVariantMap &userInfo)
{
    const std::shared_ptr<Life> life = m_life;
    const void *object = this;
    platform::Dispatch::mainQueue()->async([life, object, name, userInfo] {
        if (life->alive.load())
            platform::NotificationCenter::defaultCenter().post(name, object, userInfo);
    });
}

// Report a device once per appearance, since nothing here looks for an earlier entry. Its lists
// are read before the lock is taken.
void KVRDeviceController::deviceAppeared(const std::shared_ptr<KVRDevice> &device)
{
    if (!device)
        return;
    const KVRDeviceInputList inputs = withoutNulls(device->inputs());
    const KVRDeviceOutputList outputs = withoutNulls(device->outputs());
    // Held to the end, so announcements enter the main queue in the same order as the list changes
    // they describe.
    std::lock_guard lock(m_mutex);
    m_devices.append(device);
    if (!inputs.isEmpty()) {
        insertSorted(m_availableInputs, inputs);
        // Carries this device's inputs, not the whole list; the shared pointers in it keep them
        // alive until delivery.
        postOnMainQueue(kDeviceInputAppeared, {{kInputsKey, QVariant::fromValue(inputs)}});
    }
    if (!outputs.isEmpty()) {
        insertSorted(m_availableOutputs, outputs);
        postOnMainQueue(kDeviceOutputAppeared, {{kOutputsKey, QVariant::fromValue(outputs)}});
    }
}

// Entries are matched by pointer, so the device must still list the same input and output objects
// as when it appeared.
void KVRDeviceController::deviceDisappeared(const std::shared_ptr<KVRDevice> &device)
{
    if (!device)
        return;
    const KVRDeviceInputList inputs = withoutNulls(device->inputs());
    const KVRDeviceOutputList outputs = withoutNulls(device->outputs());
    {
        std::lock_guard lock(m_mutex);
        m_devices.removeAll(device);
    }
    // Posted here, on the reporting thread, without the registry's lock:
    // an observer may wait for another thread that reads the registry.
    if (!inputs.isEmpty()) {
        {
            // Released before the post below. The removal comes first, so an observer that reads
            // the registry no longer finds these inputs.
            std::lock_guard lock(m_mutex);
            removeObjects(m_availableInputs, inputs);
        }
        platform::NotificationCenter::defaultCenter().post(kDeviceInputDisappeared, this,
                                                          {{kInputsKey, QVariant::fromValue(inputs)}});
    }
    if (!outputs.isEmpty()) {
        {
            std::lock_guard lock(m_mutex);
            removeObjects(m_availableOutputs, outputs);
        }
        platform::NotificationCenter::defaultCenter().post(kDeviceOutputDisappeared, this,
                                                          {{kOutputsKey, QVariant::fromValue(outputs)}});
    }
}

// The two list keys answer with typed snapshots, to be read back as KVRDeviceInputList and
// KVRDeviceOutputList; other keys go to the base class.
QVariant KVRDeviceController::valueForKey(const QString &key) const
{
    if (key == kAvailableInputsKey)
        return QVariant::fromValue(availableInputs());
    if (key == kAvailableOutputsKey)
        return QVariant::fromValue(availableOutputs());
    return platform::Observable::valueForKey(key);
}
