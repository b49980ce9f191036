#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class KVRCGItem;

// The process-wide table from alias to inline image (smile) of all open
// projects: the text layout reads it while the projects change it. An alias
// maps to the smile of the project that entered it last.
//
// Threads: any thread; every operation takes the table's lock. The table
// is made on first use and lives for the run.
class KVRCGSmileTable
{
public:
    using ItemPtr = std::shared_ptr<KVRCGItem>;

    static KVRCGSmileTable &shared();

    void setSmile(const QString &alias, const ItemPtr &smile);
    // The smile under the alias; none.
    ItemPtr smile(const QString &alias) const;
    // Removes the alias only while it still maps to that smile, so that a
    // project going does not take another project's entry with it.
    void removeSmile(const QString &alias, const ItemPtr &smile);
    QHash<QString, ItemPtr> snapshot() const;

private:
    KVRCGSmileTable() = default;

    mutable std::mutex m_mutex;
    QHash<QString, ItemPtr> m_smiles;
};
