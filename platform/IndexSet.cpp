/*
 * Keeps list positions in one sorted list without duplicates, so lookups can use binary search and
 * equality is a plain list comparison. Constructors, factories and bulk additions all go through
 * add(qsizetype), which upholds the order and drops negative indexes.
 */
#include "platform/IndexSet.h"

#include <QStringList>

#include <algorithm>

namespace platform {

IndexSet::IndexSet(qsizetype index)
{
    add(index);
}

IndexSet::IndexSet(std::initializer_list<qsizetype> indexes)
{
    for (qsizetype index : indexes)
        add(index);
}

IndexSet IndexSet::range(qsizetype first, qsizetype count)
{
    IndexSet set;
    set.addRange(first, count);
    return set;
}

IndexSet IndexSet::fromList(const QList<qsizetype> &indexes)
{
    IndexSet set;
    for (qsizetype index : indexes)
        set.add(index);
    return set;
}

// Returns true for an index already held as well, so the result does not tell whether the set
// grew.
bool IndexSet::add(qsizetype index)
{
    if (index < 0)
        return false;
    // Appending in ascending order is the common case (ranges, list walks).
    if (m_indexes.isEmpty() || index > m_indexes.last()) {
        m_indexes.append(index);
        return true;
    }
    // Finds the first element not below index: adding 4 to {1, 3, 5} finds 5 and inserts before
    // it, while adding 3 finds 3 itself and changes nothing.
    const auto at = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (at == m_indexes.end() || *at != index)
        m_indexes.insert(at, index);
    return true;
}

void IndexSet::addRange(qsizetype first, qsizetype count)
{
    // Negative positions are skipped, not shifted: first -2 with count 5 adds 0, 1 and 2. A zero
    // or negative count adds nothing.
    for (qsizetype index = std::max<qsizetype>(first, 0); index < first + count; ++index)
        add(index);
}

void IndexSet::add(const IndexSet &other)
{
    for (qsizetype index : other)
        add(index);
}

bool IndexSet::remove(qsizetype index)
{
    const auto at = std::lower_bound(m_indexes.begin(), m_indexes.end(), index);
    if (at == m_indexes.end() || *at != index)
        return false;
    m_indexes.erase(at);
    return true;
}

bool IndexSet::contains(qsizetype index) const
{
    return std::binary_search(m_indexes.cbegin(), m_indexes.cend(), index);
}

QString IndexSet::toString() const
{
    QStringList parts;
    parts.reserve(m_indexes.size());
    for (qsizetype index : m_indexes)
        parts.append(QString::number(index));
    return QStringLiteral("{") + parts.join(QStringLiteral(", ")) + QStringLiteral("}");
}

} // namespace platform
