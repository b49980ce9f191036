#pragma once

#include "platform/IndexSet.h"
#include "platform/Observable.h"

#include <QList>
#include <QLoggingCategory>
#include <QVariant>

#include <mutex>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcObservableList)

namespace platform {

// An ordered list that is an observed property of its owner: the live
// sources, the device registry's inputs and outputs, an item's warnings, a
// project's possible conditions. Every change reaches the owner's observers
// of the key as one change with its kind, its indexes (ascending) and its
// objects: an insertion of several objects at several indexes is one
// insertion. The objects travel in the change as a QList<T> in index order
// (oldValue: removed or replaced; newValue: inserted or put in their place;
// for a setting, the whole lists).
//
// Threads: any thread. The list has its own recursive lock, held from before
// a change until its observers have been told, so observers hear changes in
// the order they were made and may read the list while they are told. An
// observer must not wait for another thread that uses the list.
//
// The owner answers valueForKey(key) with snapshot() (as a QVariant) so that
// initial values and key paths work.
template <typename T>
class ObservableList
{
public:
    ObservableList(Observable &owner, QString key) : m_owner(owner), m_key(std::move(key)) {}
    ObservableList(const ObservableList &) = delete;
    ObservableList &operator=(const ObservableList &) = delete;

    const QString &key() const { return m_key; }

    // A copy of the list as it is now; later changes do not touch it.
    QList<T> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_items;
    }

    qsizetype count() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }

    // The object at the index; a default-made T for an index outside the list.
    T at(qsizetype index) const
    {
        std::lock_guard lock(m_mutex);
        return index >= 0 && index < m_items.size() ? m_items.at(index) : T();
    }

    qsizetype indexOf(const T &object) const
    {
        std::lock_guard lock(m_mutex);
        return m_items.indexOf(object);
    }

    // Runs `work` with the list held: for look-ups that must see one state.
    template <typename Work>
    auto withLock(Work &&work) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<Work>(work)(std::as_const(m_items));
    }

    // Replaces the whole list (a setting change).
    void set(const QList<T> &objects)
    {
        std::lock_guard lock(m_mutex);
        const bool observed = m_owner.hasObservers(m_key);
        if (observed)
            m_owner.willChange(m_key, ChangeKind::Setting, {}, QVariant::fromValue(m_items));
        m_items = objects;
        if (observed)
            m_owner.didChange(m_key, ChangeKind::Setting, {}, QVariant::fromValue(m_items));
    }

    // Inserts the objects at the indexes: the objects in order take the
    // indexes in ascending order, each index counted in the list as it
    // becomes. False, and nothing changed, when the counts differ or an index
    // lies beyond the list so made.
    bool insert(const QList<T> &objects, const IndexSet &indexes)
    {
        std::lock_guard lock(m_mutex);
        if (objects.size() != indexes.count()) {
            qCWarning(lcObservableList) << m_key << ": insertion of" << objects.size() << "objects at"
                                        << indexes.count() << "indexes refused";
            return false;
        }
        qsizetype position = 0;
        for (qsizetype index : indexes) {
            if (index > m_items.size() + position) {
                qCWarning(lcObservableList) << m_key << ": insertion at" << indexes.toString()
                                            << "beyond a list of" << m_items.size() << "refused";
                return false;
            }
            ++position;
        }
        if (indexes.isEmpty())
            return true;
        const bool observed = m_owner.hasObservers(m_key);
        if (observed)
            m_owner.willChange(m_key, ChangeKind::Insertion, indexes, QVariant());
        position = 0;
        for (qsizetype index : indexes)
            m_items.insert(index, objects.at(position++));
        if (observed)
            m_owner.didChange(m_key, ChangeKind::Insertion, indexes, QVariant::fromValue(objects));
        return true;
    }

    bool insert(const T &object, qsizetype index) { return insert(QList<T>{object}, IndexSet(index)); }

    void append(const QList<T> &objects)
    {
        std::lock_guard lock(m_mutex);
        insert(objects, IndexSet::range(m_items.size(), objects.size()));
    }

    void append(const T &object) { append(QList<T>{object}); }

    // Removes the objects at the indexes; false, and nothing changed, when an
    // index lies outside the list. `removed` receives them in index order.
    bool remove(const IndexSet &indexes, QList<T> *removed = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (!indexes.isEmpty() && indexes.last() >= m_items.size()) {
            qCWarning(lcObservableList) << m_key << ": removal of" << indexes.toString() << "from a list of"
                                        << m_items.size() << "refused";
            return false;
        }
        if (indexes.isEmpty())
            return true;
        QList<T> objects;
        objects.reserve(indexes.count());
        for (qsizetype index : indexes)
            objects.append(m_items.at(index));
        const bool observed = m_owner.hasObservers(m_key);
        if (observed)
            m_owner.willChange(m_key, ChangeKind::Removal, indexes, QVariant::fromValue(objects));
        const QList<qsizetype> &list = indexes.toList();
        for (auto at = list.crbegin(); at != list.crend(); ++at)
            m_items.removeAt(*at);
        if (observed)
            m_owner.didChange(m_key, ChangeKind::Removal, indexes, QVariant());
        if (removed)
            *removed = std::move(objects);
        return true;
    }

    bool removeAll()
    {
        std::lock_guard lock(m_mutex);
        return remove(IndexSet::range(0, m_items.size()));
    }

    // Puts the objects, in order, in place of those at the indexes; false,
    // and nothing changed, when the counts differ or an index lies outside.
    bool replace(const IndexSet &indexes, const QList<T> &objects)
    {
        std::lock_guard lock(m_mutex);
        if (objects.size() != indexes.count() || (!indexes.isEmpty() && indexes.last() >= m_items.size())) {
            qCWarning(lcObservableList) << m_key << ": replacement of" << indexes.toString() << "with"
                                        << objects.size() << "objects in a list of" << m_items.size() << "refused";
            return false;
        }
        if (indexes.isEmpty())
            return true;
        QList<T> previous;
        previous.reserve(indexes.count());
        for (qsizetype index : indexes)
            previous.append(m_items.at(index));
        const bool observed = m_owner.hasObservers(m_key);
        if (observed)
            m_owner.willChange(m_key, ChangeKind::Replacement, indexes, QVariant::fromValue(previous));
        qsizetype position = 0;
        for (qsizetype index : indexes)
            m_items[index] = objects.at(position++);
        if (observed)
            m_owner.didChange(m_key, ChangeKind::Replacement, indexes, QVariant::fromValue(objects));
        return true;
    }

private:
    Observable &m_owner;
    const QString m_key;
    mutable std::recursive_mutex m_mutex;
    QList<T> m_items;
};

} // namespace platform
