/*
 * Keeps one alias-to-item map for the process behind a mutex; lookups return a shared pointer and
 * snapshot() a copy of the hash, so callers hold no lock while they use the result.
 */
#include "KVRIOLib/graphics/KVRCGSmileTable.h"

KVRCGSmileTable &KVRCGSmileTable::shared()
{
    static KVRCGSmileTable table;
    return table;
}

void KVRCGSmileTable::setSmile(const QString &alias, const ItemPtr &smile)
{
    std::lock_guard lock(m_mutex);
    m_smiles.insert(alias, smile);
}

KVRCGSmileTable::ItemPtr KVRCGSmileTable::smile(const QString &alias) const
{
    std::lock_guard lock(m_mutex);
    // An unknown alias gives a null pointer.
    return m_smiles.value(alias);
}

void KVRCGSmileTable::removeSmile(const QString &alias, const ItemPtr &smile)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_smiles.constFind(alias);
    if (it != m_smiles.cend() && it.value() == smile)
        m_smiles.erase(it);
}

QHash<QString, KVRCGSmileTable::ItemPtr> KVRCGSmileTable::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_smiles;
}
