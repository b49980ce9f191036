#pragma once

#include "platform/IndexSet.h"

#include <QFlags>
#include <QString>
#include <QVariant>

#include <memory>

namespace platform {

class Observable;

namespace detail {
struct ObserverLife;
}

// What an observer asks to be told with each change. The values match the
// numbers the model code was written with (new 1 + old 2 + initial 4 = 7).
enum class ObservingOption {
    New = 0x1,     // the value after the change
    Old = 0x2,     // the value before the change
    Initial = 0x4, // one call at once, when the observation is added
    Prior = 0x8,   // an extra call before each change (isPrior set)
};
Q_DECLARE_FLAGS(ObservingOptions, ObservingOption)

// How an observed value changed. A plain property is always "setting"; an
// observed list reports insertions, removals and replacements with their
// indexes, or "setting" when the whole list was replaced.
enum class ChangeKind {
    Setting = 1,
    Insertion = 2,
    Removal = 3,
    Replacement = 4,
};

// One change as an observer sees it.
struct ObservedChange
{
    ChangeKind kind = ChangeKind::Setting;
    // Setting: the whole values before and after. List changes: the objects
    // removed or replaced (old) and inserted or put in their place (new), as a
    // QList of the list's element type, in index order. Each is only filled
    // when the observer asked for it (and is invalid when there is no value).
    QVariant oldValue;
    QVariant newValue;
    IndexSet indexes; // list changes only
    bool isPrior = false;
};

// The receiver of observed changes: one method, which tells the key paths and
// contexts apart, as every observing model class does.
//
// Lifetime: an observer that goes away is never called again, even when it
// did not remove its observations; its registrations are dropped lazily. When
// changes can arrive from another thread, a derived class calls
// stopObserving() first thing in its own destructor: the base destructor runs
// after the derived members are gone, too late to keep a call on another
// thread from touching them. stopObserving() waits for calls running on other
// threads to return; a call on the destroying thread itself may be the caller.
class Observer
{
public:
    Observer();
    Observer(const Observer &other);
    Observer &operator=(const Observer &other);
    virtual ~Observer();

    // Thread: the thread that made the change (for the initial call, the
    // thread that added the observation). Values and indexes are as they were
    // at the change.
    virtual void observeValue(const QString &keyPath, Observable &object, const ObservedChange &change,
                              const void *context) = 0;

protected:
    // Ends every call to observeValue from now on; see above.
    void stopObserving();

private:
    friend class Observable;
    friend struct ObservationEntry;
    std::shared_ptr<detail::ObserverLife> m_life;
};

} // namespace platform

Q_DECLARE_OPERATORS_FOR_FLAGS(platform::ObservingOptions)
