/*
 * Matches the configured live sources to device inputs and carries them between runs through the
 * settings. Construction subscribes to the input announcements and the quit signal, then loads the
 * stored list. After that the two announcement handlers bind and unbind sources by input name,
 * working on a snapshot, while look-ups, removal and the quit step hold the list's lock for their
 * whole walk. The list operations here do not store their changes: saveLiveSourcesToPrefs has to
 * be called for that.
 */
#include "KVRIOLib/decoding/KVRLiveSourceController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>

namespace {

// A notification without the key gives an empty list, so the handlers' loops then do nothing.
KVRDeviceInputList inputsOf(const platform::Notification &notification)
{
    return notification.userInfo().value(KVRDeviceController::kInputsKey).value<KVRDeviceInputList>();
}

} // namespace

KVRLiveSourceController &KVRLiveSourceController::sharedLiveSourceController()
{
    static platform::DispatchOnceFlag once;
    static KVRLiveSourceController *shared = nullptr;
    platform::Dispatch::once(once, [] {
        // Never destroyed: items, sessions and the quit step may use it until
        // the process ends.
        shared = new KVRLiveSourceController(platform::Defaults::standard(), [](const QString &name) {
            // Without a registry the answer is null, and the source is loaded unbound.
            const std::shared_ptr<KVRDeviceController> registry = KVRDeviceController::sharedDeviceController();
            return registry ? registry->inputWithName(name) : std::shared_ptr<KVRDeviceInput>();
        });
    });
    return *shared;
}

KVRLiveSourceController::KVRLiveSourceController(platform::Defaults &defaults, InputLookup inputWithName,
                                                 platform::NotificationCenter &center)
    : m_defaults(defaults), m_inputWithName(std::move(inputWithName)), m_center(center)
{
    // From any registry: tests make registries of their own beside the shared one.
    m_appearedToken = m_center.addObserver(KVRDeviceController::kDeviceInputAppeared, nullptr,
                                           [this](const platform::Notification &n) { deviceInputAppeared(n); });
    m_disappearedToken = m_center.addObserver(KVRDeviceController::kDeviceInputDisappeared, nullptr,
                                              [this](const platform::Notification &n) { deviceInputDisappeared(n); });
    if (QCoreApplication *application = QCoreApplication::instance()) {
        m_quitObserver = std::make_unique<QObject>();
        // Direct, so that captures stop while aboutToQuit is being emitted; a queued call could
        // stay undelivered once the event loop has ended. The observer object is the connection's
        // context, so deleting it cuts the connection.
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_quitObserver.get(),
                         [this] { applicationWillTerminate(); }, Qt::DirectConnection);
    }
    loadLiveSourcesFromPrefs();
}

KVRLiveSourceController::~KVRLiveSourceController()
{
    // Waits for an announcement being handled on another thread.
    m_center.removeObserver(m_appearedToken);
    m_center.removeObserver(m_disappearedToken);
    // Members are destroyed in reverse order of declaration, so the list would go before this
    // observer. Resetting it here cuts the quit connection while the list still exists.
    m_quitObserver.reset();
}

QList<std::shared_ptr<KVRLiveSource>> KVRLiveSourceController::liveSources() const
{
    return m_liveSources.snapshot();
}

void KVRLiveSourceController::setLiveSources(const QList<std::shared_ptr<KVRLiveSource>> &sources)
{
    m_liveSources.set(sources);
}

bool KVRLiveSourceController::insertLiveSources(const QList<std::shared_ptr<KVRLiveSource>> &sources,
                                                const platform::IndexSet &indexes)
{
    return m_liveSources.insert(sources, indexes);
}

bool KVRLiveSourceController::removeLiveSourcesAtIndexes(const platform::IndexSet &indexes)
{
    // Check, disabling and removal share one hold of the lock, so the indexes mean the same
    // sources throughout. The list must therefore accept a change from the thread that already
    // holds its lock.
    return m_liveSources.withLock([&](const QList<std::shared_ptr<KVRLiveSource>> &sources) {
        // Checked before any source is touched: with three sources, indexes 1 and 3 are refused
        // because 3 >= 3, and source 1 stays enabled. An empty set passes and disables nothing.
        if (!indexes.isEmpty() && indexes.last() >= sources.size()) {
            KVRLogController::logMessage(QStringLiteral("Live sources: removal of %1 from a list of %2 refused")
                                             .arg(indexes.toString())
                                             .arg(sources.size()),
                                         1, false);
            return false;
        }
        // A removed source captures no more.
        for (qsizetype index : indexes)
            sources.at(index)->setEnabled(false);
        return m_liveSources.remove(indexes);
    });
}

std::shared_ptr<KVRLiveSource> KVRLiveSourceController::sourceWithName(const QString &name) const
{
    return m_liveSources.withLock([&](const QList<std::shared_ptr<KVRLiveSource>> &sources) {
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            if (source->displayName() == name)
                return source;
        }
        return std::shared_ptr<KVRLiveSource>();
    });
}

// A source passes itself as `ignored` to look for others on its input; null leaves none out. With
// A and C enabled and B disabled on one input, ignoring A gives C. The answer can be out of date
// once the lock is released.
std::shared_ptr<KVRLiveSource> KVRLiveSourceController::firstEnabledSourceWithInputUniqueID(
    const QString &inputUniqueID, const KVRLiveSource *ignored) const
{
    return m_liveSources.withLock([&](const QList<std::shared_ptr<KVRLiveSource>> &sources) {
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            if (source.get() != ignored && source->isEnabled() && source->inputUniqueID() == inputUniqueID)
                return source;
        }
        return std::shared_ptr<KVRLiveSource>();
    });
}

// Includes disabled sources, unlike firstEnabledSourceWithInputUniqueID.
QList<std::shared_ptr<KVRLiveSource>> KVRLiveSourceController::sourcesWithInputUniqueID(const QString &inputUniqueID) const
{
    return m_liveSources.withLock([&](const QList<std::shared_ptr<KVRLiveSource>> &sources) {
        QList<std::shared_ptr<KVRLiveSource>> found;
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            if (source->inputUniqueID() == inputUniqueID)
                found.append(source);
        }
        return found;
    });
}

// Appends without clearing, so a second call would add the stored sources again.
void KVRLiveSourceController::loadLiveSourcesFromPrefs()
{
    const QVariant stored = m_defaults.value(kLiveSourcesDefaultsKey);
    if (!stored.isValid())
        return;
    if (stored.typeId() != QMetaType::QVariantList) {
        KVRLogController::logMessage(
            QStringLiteral("Live sources: the stored \"LiveSources\" value is not a list and is ignored"), 1, false);
        return;
    }
    QList<std::shared_ptr<KVRLiveSource>> sources;
    for (const QVariant &entry : stored.toList()) {
        // Only the bad entry is dropped: of three entries with a string in the middle, the first
        // and third still load, in order. The next save then writes the list without it.
        if (entry.typeId() != QMetaType::QVariantMap) {
            KVRLogController::logMessage(
                QStringLiteral("Live sources: a stored entry that is not a dictionary is ignored"), 1, false);
            continue;
        }
        auto source = std::make_shared<KVRLiveSource>(entry.toMap());
        // Calling an empty std::function would throw, so without a look-up the sources load
        // unbound.
        if (m_inputWithName) {
            if (std::shared_ptr<KVRDeviceInput> input = m_inputWithName(source->inputDisplayName()))
                source->setInput(input, true);
        }
        sources.append(source);
    }
    m_liveSources.append(sources);
}

void KVRLiveSourceController::saveLiveSourcesToPrefs()
{
    QVariantList dictionaries;
    for (const std::shared_ptr<KVRLiveSource> &source : liveSources())
        dictionaries.append(source->dictionaryRepresentation());
    // Set before the post, so that a listener reading the settings finds the new list.
    m_defaults.setValue(kLiveSourcesDefaultsKey, dictionaries);
    m_defaults.synchronize();
    m_center.post(kLiveSourcesDidChangeNotification);
}

void KVRLiveSourceController::applicationWillTerminate()
{
    m_liveSources.withLock([](const QList<std::shared_ptr<KVRLiveSource>> &sources) {
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            const std::shared_ptr<KVRDeviceInput> input = source->input();
            if (input && input->isRunning())
                source->stopCapture();
        }
    });
}

void KVRLiveSourceController::deviceInputAppeared(const platform::Notification &notification)
{
    // Binding can start a capture, so it runs on a snapshot, without the list's lock held.
    const QList<std::shared_ptr<KVRLiveSource>> sources = liveSources();
    for (const std::shared_ptr<KVRDeviceInput> &input : inputsOf(notification)) {
        if (!input)
            continue;
        const QString name = input->name();
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            if (source->inputDisplayName() == name)
                source->setInput(input, true);
        }
    }
}

// Matches by identity as well as name, because a device can return as a new input object before
// the old one is reported gone. If a source is already bound to the new object, the late
// announcement for the old one leaves it bound.
void KVRLiveSourceController::deviceInputDisappeared(const platform::Notification &notification)
{
    const QList<std::shared_ptr<KVRLiveSource>> sources = liveSources();
    for (const std::shared_ptr<KVRDeviceInput> &input : inputsOf(notification)) {
        if (!input)
            continue;
        const QString name = input->name();
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            // Only the source bound to this very input lets go of it.
            if (source->inputDisplayName() == name && source->input() == input)
                source->setInput(nullptr, false);
        }
    }
}

QVariant KVRLiveSourceController::valueForKey(const QString &key) const
{
    if (key == kLiveSourcesKey)
        return QVariant::fromValue(liveSources());
    return Observable::valueForKey(key);
}
