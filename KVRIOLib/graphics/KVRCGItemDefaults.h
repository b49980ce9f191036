#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

namespace platform {
class Defaults;
}

// The defaults of new graphic items of every kind (the transition defaults,
// and the kinds' own keys), in one dictionary kept in the user defaults
// under "KVRCGItemDefaults" and written back there as a whole.
//
// The dictionary is read once, when the object is made: a stored value that
// is not a dictionary reads as empty. Registering a value only fills the
// dictionary in memory; only setDefaultValue with synchronize and
// resetItemsDefaults write to the user defaults.
//
// shared() is the process-wide object over the standard user defaults (what
// KVRCGItem's class operations use); other objects over other settings files
// exist for tests. The settings object must outlive this one.
//
// Threads: any thread; the dictionary is guarded by a mutex.
class KVRCGItemDefaults
{
public:
    static inline const QString kUserDefaultsKey = QStringLiteral("KVRCGItemDefaults");

    // Made on first use, over platform::Defaults::standard(); never destroyed.
    static KVRCGItemDefaults &shared();

    explicit KVRCGItemDefaults(platform::Defaults &defaults);

    KVRCGItemDefaults(const KVRCGItemDefaults &) = delete;
    KVRCGItemDefaults &operator=(const KVRCGItemDefaults &) = delete;

    // A copy of the dictionary.
    QVariantMap defaultsDictionary() const;
    // When value and key are given and the dictionary holds nothing for the
    // key: stores the value, without writing to the user defaults.
    void registerDefaultValue(const QVariant &value, const QString &key);
    // Nothing (false) when value or key is missing; else stores the value
    // and, when asked, writes the whole dictionary. False when that write is
    // refused (the settings object logs why); the value stays stored.
    bool setDefaultValue(const QVariant &value, const QString &key, bool synchronize);
    // The stored value; an invalid QVariant when there is none.
    QVariant defaultValueForKey(const QString &key) const;
    // Empties the dictionary and writes the empty dictionary.
    bool resetItemsDefaults();

private:
    bool write(const QVariantMap &dictionary);

    platform::Defaults &m_defaults;
    // Held across taking a copy and writing it; recursive because the
    // settings object calls its observers on this thread during the write.
    std::recursive_mutex m_writeMutex;
    mutable std::mutex m_mutex; // guards m_dictionary
    QVariantMap m_dictionary;
};
