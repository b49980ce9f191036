/*
 * Holds item defaults in a map loaded from one key of the platform store and writes the whole map
 * back under that key. Synchronized writers take m_writeMutex before m_mutex and store a copy
 * after releasing m_mutex, so readers don't wait for the store.
 */
#include "KVRIOLib/graphics/KVRCGItemDefaults.h"

#include "platform/Defaults.h"

KVRCGItemDefaults &KVRCGItemDefaults::shared()
{
    // Never deleted, so it stays usable during static destruction.
    static KVRCGItemDefaults *const instance = new KVRCGItemDefaults(platform::Defaults::standard());
    return *instance;
}

KVRCGItemDefaults::KVRCGItemDefaults(platform::Defaults &defaults)
    : m_defaults(defaults), m_dictionary(defaults.dictionaryForKey(kUserDefaultsKey))
{
}

QVariantMap KVRCGItemDefaults::defaultsDictionary() const
{
    std::lock_guard lock(m_mutex);
    return m_dictionary;
}

void KVRCGItemDefaults::registerDefaultValue(const QVariant &value, const QString &key)
{
    if (!value.isValid() || key.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    // Loaded or earlier values win: registering 3 over a stored 5 keeps 5.
    if (!m_dictionary.contains(key))
        m_dictionary.insert(key, value);
}

bool KVRCGItemDefaults::setDefaultValue(const QVariant &value, const QString &key, bool synchronize)
{
    if (!value.isValid() || key.isEmpty())
        return false;
    // Without synchronize the value stays in memory until a later synchronized set writes the
    // whole map.
    if (!synchronize) {
        std::lock_guard lock(m_mutex);
        m_dictionary.insert(key, value);
        return true;
    }
    // Writers take turns, so the last dictionary written is the newest.
    std::lock_guard writing(m_writeMutex);
    QVariantMap dictionary;
    {
        std::lock_guard lock(m_mutex);
        m_dictionary.insert(key, value);
        dictionary = m_dictionary;
    }
    return write(dictionary);
}

QVariant KVRCGItemDefaults::defaultValueForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // A missing key gives an invalid QVariant.
    return m_dictionary.value(key);
}

bool KVRCGItemDefaults::resetItemsDefaults()
{
    // Held across clear and write, so no synchronized set can store its map in between and be
    // overwritten by the empty one.
    std::lock_guard writing(m_writeMutex);
    {
        std::lock_guard lock(m_mutex);
        m_dictionary.clear();
    }
    return write(QVariantMap());
}

bool KVRCGItemDefaults::write(const QVariantMap &dictionary)
{
    return m_defaults.setValue(kUserDefaultsKey, dictionary);
}
