#include "platform/Observable.h"
#include "platform/ObservableList.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcObservable, "vantelo.platform.observable")
Q_LOGGING_CATEGORY(lcObservableList, "vantelo.platform.observablelist")

namespace platform {

namespace detail {

// Shared between an observer and every registration that calls it, so that a
// registration can tell whether its observer still exists and the observer
// can wait, when it goes, for calls running on other threads.
struct ObserverLife
{
    std::mutex mutex;
    std::condition_variable idle;
    bool alive = true;
    std::vector<std::thread::id> calling; // threads inside observeValue now
};

} // namespace detail

namespace {

using detail::ObserverLife;

// Contexts by which the internal relays tell their own registrations apart.
const char kChildContext = 0;
const char kDependencyContext = 0;

QString withoutSelf(QString path)
{
    while (path.startsWith(QLatin1String("self.")))
        path.remove(0, 5);
    return path;
}

// Calls an observer unless it has gone; false when it has.
bool callObserver(Observer *observer, const std::weak_ptr<ObserverLife> &weakLife, const QString &keyPath,
                  Observable &object, const ObservedChange &change, const void *context)
{
    const std::shared_ptr<ObserverLife> life = weakLife.lock();
    if (!life)
        return false;
    {
        std::lock_guard lock(life->mutex);
        if (!life->alive)
            return false;
        life->calling.push_back(std::this_thread::get_id());
    }
    struct Leave
    {
        ObserverLife &life;
        ~Leave()
        {
            {
                std::lock_guard lock(life.mutex);
                const auto at = std::find(life.calling.begin(), life.calling.end(), std::this_thread::get_id());
                if (at != life.calling.end())
                    life.calling.erase(at);
            }
            life.idle.notify_all();
        }
    } leave{*life};
    observer->observeValue(keyPath, object, change, context);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Observer

Observer::Observer() : m_life(std::make_shared<detail::ObserverLife>()) {}

Observer::Observer(const Observer &) : Observer() {}

Observer &Observer::operator=(const Observer &)
{
    return *this; // registrations belong to this object, not to the one copied
}

Observer::~Observer()
{
    stopObserving();
}

void Observer::stopObserving()
{
    std::unique_lock lock(m_life->mutex);
    m_life->alive = false;
    const auto me = std::this_thread::get_id();
    m_life->idle.wait(lock, [&] {
        return std::all_of(m_life->calling.begin(), m_life->calling.end(),
                           [&](std::thread::id id) { return id == me; });
    });
}

// ---------------------------------------------------------------------------
// Registrations

class ObservationRelay;

// One registration on one object: a key of that object and who is told of
// its changes. A key path of several steps is registered on its first step,
// with a relay that follows the rest.
struct ObservationEntry
{
    QString key; // the first step of the path, on this object

    // Who receives the changes of `key`: the registering observer, or the
    // relay of a longer path (then owned here).
    Observer *target = nullptr;
    std::weak_ptr<ObserverLife> targetLife;
    std::shared_ptr<ObservationRelay> relay;
    ObservingOptions options;
    const void *context = nullptr;

    // Who registered, for removeObserver and for dropping the registration
    // once the observer has gone.
    Observer *owner = nullptr;
    std::weak_ptr<ObserverLife> ownerLife;
    QString path;
    const void *ownerContext = nullptr;

    // Forwards changes of the keys that `key` depends on.
    std::shared_ptr<ObservationRelay> dependents;

    std::atomic<bool> active{true};

    static std::weak_ptr<ObserverLife> lifeOf(Observer &observer) { return observer.m_life; }
};

struct ObservationRegistry
{
    QHash<QString, std::vector<std::shared_ptr<ObservationEntry>>> byKey;
};

// An internal observer that a registration owns. Each call holds the relay,
// since the registration may be removed (and the relay with it) by the
// observer it calls.
class ObservationRelay : public Observer, public std::enable_shared_from_this<ObservationRelay>
{
public:
    ~ObservationRelay() override { stopObserving(); }
    virtual void start() = 0;
    // Removes the relay's own registrations; no calls are relayed afterwards.
    virtual void detach() = 0;

protected:
    // Values kept between the prior and the later call of one change, per
    // thread (changes on different threads may overlap).
    void pushPending(const QVariant &value)
    {
        std::lock_guard lock(m_pendingMutex);
        m_pending.emplace_back(std::this_thread::get_id(), value);
    }
    QVariant popPending()
    {
        std::lock_guard lock(m_pendingMutex);
        const auto me = std::this_thread::get_id();
        for (auto at = m_pending.rbegin(); at != m_pending.rend(); ++at) {
            if (at->first == me) {
                QVariant value = std::move(at->second);
                m_pending.erase(std::next(at).base());
                return value;
            }
        }
        return {};
    }

private:
    std::mutex m_pendingMutex;
    std::vector<std::pair<std::thread::id, QVariant>> m_pending;
};

namespace {

bool deliver(const ObservationEntry &entry, Observable &object, const ObservedChange &change)
{
    if (!entry.active.load())
        return false;
    return callObserver(entry.target, entry.targetLife, entry.path, object, change, entry.context);
}

} // namespace

struct Observable::AttachRequest
{
    Observer *owner = nullptr;
    QString path; // without a leading "self."
    ObservingOptions options;
    const void *context = nullptr;
    bool expandDependencies = true;
};

// Follows "first.rest" on an object: observes `first` there and `rest` on the
// object `first` leads to, moving to the new object whenever `first` changes.
class PathRelay final : public ObservationRelay
{
public:
    PathRelay(Observable &object, Observer &owner, const QString &path, ObservingOptions options,
              const void *context, QString firstKey, QString rest)
        : m_object(object), m_owner(owner), m_ownerLife(ObservationEntry::lifeOf(owner)), m_path(path),
          m_options(options), m_context(context), m_firstKey(std::move(firstKey)), m_rest(std::move(rest))
    {
    }

    void start() override { follow(); }

    void detach() override
    {
        std::shared_ptr<Observable> child;
        std::shared_ptr<ObservationEntry> childEntry;
        {
            std::lock_guard lock(m_mutex);
            m_detached = true;
            child = m_child.lock();
            childEntry = std::move(m_childEntry);
            m_child.reset();
        }
        if (child && childEntry)
            child->detach(childEntry);
    }

    void observeValue(const QString &, Observable &, const ObservedChange &change, const void *context) override
    {
        const auto self = weak_from_this().lock();
        if (!self)
            return; // being taken down on another thread
        if (context == &kChildContext) {
            // A change further along the path: the observer hears it as is.
            forward(change);
            return;
        }
        // The first step changed: the path now leads elsewhere.
        if (change.isPrior) {
            const QVariant old = (m_options & ObservingOption::Old) ? m_object.valueForKeyPath(m_path) : QVariant();
            pushPending(old);
            if (m_options & ObservingOption::Prior) {
                ObservedChange prior;
                prior.isPrior = true;
                prior.oldValue = old;
                forward(prior);
            }
            return;
        }
        ObservedChange after;
        after.oldValue = popPending();
        follow();
        if (m_options & ObservingOption::New)
            after.newValue = m_object.valueForKeyPath(m_path);
        forward(after);
    }

private:
    void forward(const ObservedChange &change)
    {
        if (!callObserver(&m_owner, m_ownerLife, m_path, m_object, change, m_context) && m_ownerLife.expired())
            m_object.pruneDeadEntries(); // the observer went without removing the path
    }

    void follow()
    {
        // When the first step changes on two threads at once, the follower
        // that read the older object may finish last: it reads again and
        // moves on until what it follows is what the object holds.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::shared_ptr<Observable> next = m_object.observableForKey(m_firstKey);
            if (!followOnce(next) || m_object.observableForKey(m_firstKey) == next)
                return;
        }
    }

    // Moves the registration of the rest of the path to `next`; false when
    // there is nothing more to do (detached, or already there).
    bool followOnce(const std::shared_ptr<Observable> &next)
    {
        std::shared_ptr<Observable> previous;
        std::shared_ptr<ObservationEntry> previousEntry;
        {
            std::lock_guard lock(m_mutex);
            if (m_detached)
                return false;
            previous = m_child.lock();
            if (next && previous == next && m_childEntry)
                return false;
            previousEntry = std::move(m_childEntry);
            m_child = next;
        }
        if (previous && previousEntry)
            previous->detach(previousEntry);
        if (!next)
            return true;
        Observable::AttachRequest request;
        request.owner = this;
        request.path = m_rest;
        request.options = m_options & ~ObservingOptions(ObservingOption::Initial);
        request.context = &kChildContext;
        std::shared_ptr<ObservationEntry> entry = next->attach(request);
        bool keep = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_detached && m_child.lock() == next && !m_childEntry) {
                m_childEntry = entry;
                keep = true;
            }
        }
        if (!keep)
            next->detach(entry);
        return true;
    }

    Observable &m_object; // owns the registration that owns this relay
    Observer &m_owner;
    std::weak_ptr<ObserverLife> m_ownerLife;
    const QString m_path;
    const ObservingOptions m_options;
    const void *const m_context;
    const QString m_firstKey;
    const QString m_rest;

    std::mutex m_mutex;
    bool m_detached = false;
    std::weak_ptr<Observable> m_child;
    std::shared_ptr<ObservationEntry> m_childEntry;
};

// Tells the observers of a derived key of changes of the key paths it depends
// on, with the derived key's own old and new values.
class DependentKeyRelay final : public ObservationRelay
{
public:
    DependentKeyRelay(Observable &object, const std::shared_ptr<ObservationEntry> &entry, QStringList paths)
        : m_object(object), m_entry(entry), m_key(entry->key), m_paths(std::move(paths))
    {
    }

    void start() override
    {
        for (const QString &path : m_paths) {
            Observable::AttachRequest request;
            request.owner = this;
            request.path = path;
            request.options = ObservingOption::Prior;
            request.context = &kDependencyContext;
            request.expandDependencies = false; // the closure was taken whole
            std::shared_ptr<ObservationEntry> entry = m_object.attach(request);
            bool keep = false;
            {
                std::lock_guard lock(m_mutex);
                if (!m_detached) {
                    m_entries.push_back(entry);
                    keep = true;
                }
            }
            if (!keep)
                m_object.detach(entry);
        }
    }

    void detach() override
    {
        std::vector<std::shared_ptr<ObservationEntry>> entries;
        {
            std::lock_guard lock(m_mutex);
            m_detached = true;
            entries.swap(m_entries);
        }
        for (const auto &entry : entries)
            m_object.detach(entry);
    }

    void observeValue(const QString &, Observable &, const ObservedChange &change, const void *) override
    {
        const auto self = weak_from_this().lock();
        if (!self)
            return; // being taken down on another thread
        const std::shared_ptr<ObservationEntry> entry = m_entry.lock();
        if (!entry || !entry->active.load())
            return;
        const ObservingOptions options = entry->options;
        if (change.isPrior) {
            const QVariant old = (options & ObservingOption::Old) ? m_object.valueForKey(m_key) : QVariant();
            pushPending(old);
            if (options & ObservingOption::Prior) {
                ObservedChange prior;
                prior.isPrior = true;
                prior.oldValue = old;
                deliver(*entry, m_object, prior);
            }
            return;
        }
        ObservedChange after;
        after.oldValue = popPending();
        if (options & ObservingOption::New)
            after.newValue = m_object.valueForKey(m_key);
        if (!deliver(*entry, m_object, after) && entry->ownerLife.expired())
            m_object.pruneDeadEntries(); // the observer went without removing the key
    }

private:
    Observable &m_object;
    std::weak_ptr<ObservationEntry> m_entry;
    const QString m_key;
    const QStringList m_paths;

    std::mutex m_mutex;
    bool m_detached = false;
    std::vector<std::shared_ptr<ObservationEntry>> m_entries;
};

namespace {

// Every key path on which `key` depends, directly or through other derived
// keys of the same object. Keys that depend on each other ("frame" and "x")
// are walked once.
QStringList dependencyClosure(const Observable &object, const QString &key)
{
    QStringList result;
    QSet<QString> seen{key};
    QSet<QString> expanded;
    QStringList queue{key};
    while (!queue.isEmpty()) {
        const QString next = queue.takeFirst();
        if (expanded.contains(next))
            continue;
        expanded.insert(next);
        for (QString path : object.keyPathsAffectingKey(next)) {
            path = withoutSelf(path);
            if (path.isEmpty())
                continue;
            if (!seen.contains(path)) {
                seen.insert(path);
                result.append(path);
            }
            // A path through another object also changes when its first step
            // does, and so with whatever that step depends on.
            const QString first = path.section(QLatin1Char('.'), 0, 0);
            if (!expanded.contains(first))
                queue.append(first);
        }
    }
    return result;
}

// Changes announced with willChange and not yet with didChange, on this
// thread: the observers to tell and the value before the change.
struct PendingChange
{
    const Observable *object = nullptr;
    QString key;
    std::vector<std::shared_ptr<ObservationEntry>> entries;
    QVariant oldValue;
};

thread_local std::vector<PendingChange> t_pendingChanges;

} // namespace

// ---------------------------------------------------------------------------
// Observable

Observable::Observable() = default;

Observable::Observable(const Observable &) : Observable() {}

Observable &Observable::operator=(const Observable &)
{
    return *this; // observers stay with the object they observe
}

Observable::~Observable()
{
    std::unique_ptr<ObservationRegistry> registry;
    {
        std::lock_guard lock(m_registryMutex);
        registry = std::move(m_registry);
    }
    if (!registry)
        return;
    // Registrations along key paths live on other objects: take them back.
    for (auto &list : registry->byKey) {
        for (const auto &entry : list) {
            entry->active = false;
            if (entry->relay)
                entry->relay->detach();
            if (entry->dependents)
                entry->dependents->detach();
        }
    }
}

QVariant Observable::valueForKey(const QString &) const
{
    return {};
}

bool Observable::setValueForKey(const QString &key, const QVariant &)
{
    qCWarning(lcObservable) << "no settable key" << key;
    return false;
}

std::shared_ptr<Observable> Observable::observableForKey(const QString &) const
{
    return {};
}

QStringList Observable::keyPathsAffectingKey(const QString &) const
{
    return {};
}

QVariant Observable::valueForKeyPath(const QString &keyPath) const
{
    const QStringList steps = withoutSelf(keyPath).split(QLatin1Char('.'));
    const Observable *object = this;
    std::shared_ptr<Observable> hold; // keeps each object along the path alive while it is read
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        hold = object->observableForKey(steps[i]);
        if (!hold)
            return {};
        object = hold.get();
    }
    return object->valueForKey(steps.last());
}

bool Observable::setValueForKeyPath(const QString &keyPath, const QVariant &value)
{
    const QStringList steps = withoutSelf(keyPath).split(QLatin1Char('.'));
    Observable *object = this;
    std::shared_ptr<Observable> hold;
    for (qsizetype i = 0; i + 1 < steps.size(); ++i) {
        hold = object->observableForKey(steps[i]);
        if (!hold) {
            qCWarning(lcObservable) << "cannot set" << keyPath << ": nothing at" << steps[i];
            return false;
        }
        object = hold.get();
    }
    return object->setValueForKey(steps.last(), value);
}

void Observable::addObserver(Observer &observer, const QString &keyPath, ObservingOptions options,
                             const void *context)
{
    AttachRequest request;
    request.owner = &observer;
    request.path = withoutSelf(keyPath);
    request.options = options;
    request.context = context;
    if (request.path.isEmpty()) {
        qCWarning(lcObservable) << "observation of an empty key path ignored";
        return;
    }
    pruneDeadEntries();
    attach(request);
    if (options & ObservingOption::Initial) {
        ObservedChange initial;
        if (options & ObservingOption::New)
            initial.newValue = valueForKeyPath(request.path);
        callObserver(&observer, ObservationEntry::lifeOf(observer), keyPath, *this, initial, context);
    }
}

std::shared_ptr<ObservationEntry> Observable::attach(const AttachRequest &request)
{
    auto entry = std::make_shared<ObservationEntry>();
    const qsizetype dot = request.path.indexOf(QLatin1Char('.'));
    entry->key = dot < 0 ? request.path : request.path.left(dot);
    entry->owner = request.owner;
    entry->ownerLife = ObservationEntry::lifeOf(*request.owner);
    entry->path = request.path;
    entry->ownerContext = request.context;
    if (dot < 0) {
        entry->target = request.owner;
        entry->targetLife = entry->ownerLife;
        entry->options = request.options;
        entry->context = request.context;
    } else {
        auto relay = std::make_shared<PathRelay>(*this, *request.owner, request.path, request.options,
                                                 request.context, entry->key, request.path.mid(dot + 1));
        entry->relay = relay;
        entry->target = relay.get();
        entry->targetLife = ObservationEntry::lifeOf(*relay);
        entry->options = ObservingOption::Prior; // the relay reads the path's values itself
    }
    if (request.expandDependencies) {
        QStringList paths = dependencyClosure(*this, entry->key);
        if (!paths.isEmpty())
            entry->dependents = std::make_shared<DependentKeyRelay>(*this, entry, std::move(paths));
    }
    {
        std::lock_guard lock(m_registryMutex);
        if (!m_registry)
            m_registry = std::make_unique<ObservationRegistry>();
        m_registry->byKey[entry->key].push_back(entry);
    }
    if (entry->relay)
        entry->relay->start();
    if (entry->dependents)
        entry->dependents->start();
    return entry;
}

void Observable::detach(const std::shared_ptr<ObservationEntry> &entry)
{
    {
        std::lock_guard lock(m_registryMutex);
        if (m_registry) {
            const auto list = m_registry->byKey.find(entry->key);
            if (list != m_registry->byKey.end()) {
                auto &entries = list.value();
                entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
                if (entries.empty())
                    m_registry->byKey.erase(list);
            }
        }
    }
    if (!entry->active.exchange(false))
        return; // already taken back
    if (entry->relay)
        entry->relay->detach();
    if (entry->dependents)
        entry->dependents->detach();
}

bool Observable::removeObserver(Observer &observer, const QString &keyPath, const void *context)
{
    const QString path = withoutSelf(keyPath);
    const QString key = path.section(QLatin1Char('.'), 0, 0);
    std::shared_ptr<ObservationEntry> found;
    {
        std::lock_guard lock(m_registryMutex);
        if (m_registry) {
            const auto list = m_registry->byKey.constFind(key);
            if (list != m_registry->byKey.constEnd()) {
                for (auto at = list->rbegin(); at != list->rend(); ++at) {
                    const ObservationEntry &entry = **at;
                    if (entry.owner == &observer && entry.ownerLife.lock() == observer.m_life && entry.path == path
                        && entry.ownerContext == context && entry.active.load()) {
                        found = *at;
                        break;
                    }
                }
            }
        }
    }
    if (!found) {
        qCWarning(lcObservable) << "removal of an observation that was not registered:" << keyPath;
        return false;
    }
    detach(found);
    return true;
}

bool Observable::removeObserver(Observer &observer, const QString &keyPath)
{
    const QString path = withoutSelf(keyPath);
    const QString key = path.section(QLatin1Char('.'), 0, 0);
    std::shared_ptr<ObservationEntry> found;
    {
        std::lock_guard lock(m_registryMutex);
        if (m_registry) {
            const auto list = m_registry->byKey.constFind(key);
            if (list != m_registry->byKey.constEnd()) {
                for (auto at = list->rbegin(); at != list->rend(); ++at) {
                    const ObservationEntry &entry = **at;
                    if (entry.owner == &observer && entry.ownerLife.lock() == observer.m_life && entry.path == path
                        && entry.active.load()) {
                        found = *at;
                        break;
                    }
                }
            }
        }
    }
    if (!found) {
        qCWarning(lcObservable) << "removal of an observation that was not registered:" << keyPath;
        return false;
    }
    detach(found);
    return true;
}

bool Observable::hasObservers(const QString &key) const
{
    std::lock_guard lock(m_registryMutex);
    if (!m_registry)
        return false;
    const auto list = m_registry->byKey.constFind(key);
    if (list == m_registry->byKey.constEnd())
        return false;
    return std::any_of(list->begin(), list->end(), [](const auto &entry) { return entry->active.load(); });
}

std::vector<std::shared_ptr<ObservationEntry>> Observable::entriesFor(const QString &key) const
{
    std::lock_guard lock(m_registryMutex);
    if (!m_registry)
        return {};
    const auto list = m_registry->byKey.constFind(key);
    if (list == m_registry->byKey.constEnd())
        return {};
    return *list;
}

void Observable::pruneDeadEntries()
{
    std::vector<std::shared_ptr<ObservationEntry>> dead;
    {
        std::lock_guard lock(m_registryMutex);
        if (!m_registry)
            return;
        for (const auto &list : std::as_const(m_registry->byKey)) {
            for (const auto &entry : list) {
                if (entry->ownerLife.expired())
                    dead.push_back(entry);
            }
        }
    }
    for (const auto &entry : dead)
        detach(entry);
}

void Observable::willChange(const QString &key)
{
    announceWill(key, ChangeKind::Setting, {}, nullptr);
}

void Observable::didChange(const QString &key)
{
    announceDid(key, ChangeKind::Setting, {}, nullptr);
}

void Observable::willChange(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant &oldValue)
{
    announceWill(key, kind, indexes, &oldValue);
}

void Observable::didChange(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant &newValue)
{
    announceDid(key, kind, indexes, &newValue);
}

void Observable::announceWill(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant *givenOld)
{
    PendingChange pending;
    pending.object = this;
    pending.key = key;
    pending.entries = entriesFor(key);
    const bool wantsOld = std::any_of(pending.entries.begin(), pending.entries.end(), [](const auto &entry) {
        return bool(entry->options & ObservingOption::Old);
    });
    if (wantsOld)
        pending.oldValue = givenOld ? *givenOld : valueForKey(key);

    std::vector<std::shared_ptr<ObservationEntry>> priorEntries;
    for (const auto &entry : pending.entries) {
        if (entry->options & ObservingOption::Prior)
            priorEntries.push_back(entry);
    }
    const QVariant oldValue = pending.oldValue;
    t_pendingChanges.push_back(std::move(pending));

    for (const auto &entry : priorEntries) {
        ObservedChange prior;
        prior.kind = kind;
        prior.indexes = indexes;
        prior.isPrior = true;
        if (entry->options & ObservingOption::Old)
            prior.oldValue = oldValue;
        deliver(*entry, *this, prior);
    }
}

void Observable::announceDid(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant *givenNew)
{
    PendingChange pending;
    bool found = false;
    for (auto at = t_pendingChanges.rbegin(); at != t_pendingChanges.rend(); ++at) {
        if (at->object == this && at->key == key) {
            pending = std::move(*at);
            t_pendingChanges.erase(std::next(at).base());
            found = true;
            break;
        }
    }
    if (!found) {
        // Observers still hear of the change, without the value before it.
        qCWarning(lcObservable) << "change of" << key << "announced after the fact only";
        pending.entries = entriesFor(key);
    }
    if (pending.entries.empty())
        return;

    const bool wantsNew = std::any_of(pending.entries.begin(), pending.entries.end(), [](const auto &entry) {
        return bool(entry->options & ObservingOption::New);
    });
    QVariant newValue;
    if (wantsNew)
        newValue = givenNew ? *givenNew : valueForKey(key);

    bool someoneGone = false;
    for (const auto &entry : pending.entries) {
        ObservedChange change;
        change.kind = kind;
        change.indexes = indexes;
        if (entry->options & ObservingOption::Old)
            change.oldValue = pending.oldValue;
        if (entry->options & ObservingOption::New)
            change.newValue = newValue;
        deliver(*entry, *this, change);
        someoneGone = someoneGone || entry->ownerLife.expired();
    }
    if (someoneGone) {
        for (const auto &entry : pending.entries) {
            if (entry->ownerLife.expired())
                detach(entry);
        }
    }
}

} // namespace platform
