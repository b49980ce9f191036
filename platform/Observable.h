#pragma once

#include "platform/IndexSet.h"
#include "platform/Observer.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <mutex>

namespace platform {

struct ObservationEntry;
struct ObservationRegistry;

// Base of the model objects whose properties are observed by name, with old
// and new values: playlist items, live sources, graphic items, conditions.
//
// A subclass
// - answers valueForKey() for each observable key (old and new values are
//   read through it), and setValueForKey() for keys that may be set by name;
// - answers observableForKey() for keys that lead to another observable
//   object, so that key paths such as "input.isRunning" can be observed and
//   keep following the object when it is replaced;
// - names derived keys in keyPathsAffectingKey() ("contentDescription"
//   changes with "videoCodecDescription", ...): observers of the derived key
//   are told whenever one of those changes;
// - announces each change, either with willChange(key) / didChange(key)
//   around it (ChangeScope does both), or through setValueAndNotify() /
//   setValueIfChanged() for a plain field. Lists announce their changes
//   through ObservableList.
//
// Threads: observers are called on the thread that makes the change, after
// the registration lock is released, so an observer may add or remove
// observations (also its own) while being called; an observation removed
// during a change gets no further calls. A willChange/didChange pair runs on
// one thread; pairs on different threads may overlap. Changes of one key made
// from two threads at once reach observers in no defined order: objects whose
// properties change on several threads guard their own fields.
//
// Copying an object does not copy its observers.
class Observable
{
public:
    Observable();
    Observable(const Observable &other);
    Observable &operator=(const Observable &other);
    virtual ~Observable();

    // Key-value access. Defaults: no value, not settable, no related object,
    // no dependencies.
    virtual QVariant valueForKey(const QString &key) const;
    virtual bool setValueForKey(const QString &key, const QVariant &value);
    virtual std::shared_ptr<Observable> observableForKey(const QString &key) const;
    virtual QStringList keyPathsAffectingKey(const QString &key) const;

    // Along a dotted path ("input.isRunning"; a leading "self." is the object
    // itself). Invalid / false when a step on the way is missing.
    QVariant valueForKeyPath(const QString &keyPath) const;
    bool setValueForKeyPath(const QString &keyPath, const QVariant &value);

    // Observation of a key or key path. The same observer may observe the
    // same path more than once (with other contexts); each registration is
    // removed by its own removeObserver.
    void addObserver(Observer &observer, const QString &keyPath, ObservingOptions options = {},
                     const void *context = nullptr);
    // Removes the latest registration that matches; false when there is none.
    bool removeObserver(Observer &observer, const QString &keyPath, const void *context);
    bool removeObserver(Observer &observer, const QString &keyPath);
    // Whether anything observes the key (directly, through a key path or as a
    // key another observed key depends on).
    bool hasObservers(const QString &key) const;

    // Change announcements of a plain property.
    void willChange(const QString &key);
    void didChange(const QString &key);
    // Change announcements with the values given by the caller: list changes
    // (kind, indexes, the objects removed or replaced / inserted) and settings
    // whose values are not read through valueForKey. The two calls of a pair
    // carry the same kind and indexes.
    void willChange(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant &oldValue);
    void didChange(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant &newValue);

    // willChange in the constructor, didChange in the destructor.
    class ChangeScope
    {
    public:
        ChangeScope(Observable &object, QString key)
            : m_object(object), m_key(std::move(key))
        {
            m_object.willChange(m_key);
        }
        ~ChangeScope() { m_object.didChange(m_key); }
        ChangeScope(const ChangeScope &) = delete;
        ChangeScope &operator=(const ChangeScope &) = delete;

    private:
        Observable &m_object;
        QString m_key;
    };

protected:
    // Stores the value and announces the change, whether or not it differs
    // (a setter of the model always tells its observers).
    template <typename T, typename U>
    void setValueAndNotify(const QString &key, T &field, U &&value)
    {
        willChange(key);
        field = std::forward<U>(value);
        didChange(key);
    }

    // Stores and announces only a value that differs; true when it did.
    template <typename T, typename U>
    bool setValueIfChanged(const QString &key, T &field, U &&value)
    {
        if (field == value)
            return false;
        setValueAndNotify(key, field, std::forward<U>(value));
        return true;
    }

private:
    friend struct ObservationEntry;
    friend class PathRelay;
    friend class DependentKeyRelay;

    struct AttachRequest;
    std::shared_ptr<ObservationEntry> attach(const AttachRequest &request);
    void detach(const std::shared_ptr<ObservationEntry> &entry);
    std::vector<std::shared_ptr<ObservationEntry>> entriesFor(const QString &key) const;
    void pruneDeadEntries();
    void announceWill(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant *givenOld);
    void announceDid(const QString &key, ChangeKind kind, const IndexSet &indexes, const QVariant *givenNew);

    mutable std::mutex m_registryMutex;
    std::unique_ptr<ObservationRegistry> m_registry; // made on the first observation
};

} // namespace platform
