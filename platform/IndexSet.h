#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <initializer_list>

namespace platform {

// An ordered set of list positions: the form in which the playlist, the
// graphics projects and every observed list name the rows an edit touches.
// Indexes are kept sorted and unique; negative indexes are never held.
//
// A plain value type: copies are independent, and one object is not to be
// changed from two threads at once.
class IndexSet
{
public:
    IndexSet() = default;
    explicit IndexSet(qsizetype index);
    IndexSet(std::initializer_list<qsizetype> indexes);

    // The indexes first, first + 1, ..., first + count - 1.
    static IndexSet range(qsizetype first, qsizetype count);
    // Any list of indexes, in any order, duplicates allowed.
    static IndexSet fromList(const QList<qsizetype> &indexes);

    // Adds an index; false (and nothing added) for a negative one.
    bool add(qsizetype index);
    void addRange(qsizetype first, qsizetype count);
    void add(const IndexSet &other);
    bool remove(qsizetype index);
    void clear() { m_indexes.clear(); }

    bool contains(qsizetype index) const;
    qsizetype count() const { return m_indexes.size(); }
    bool isEmpty() const { return m_indexes.isEmpty(); }
    // The lowest and the highest index; -1 for an empty set.
    qsizetype first() const { return m_indexes.isEmpty() ? -1 : m_indexes.first(); }
    qsizetype last() const { return m_indexes.isEmpty() ? -1 : m_indexes.last(); }

    // The indexes in ascending order.
    const QList<qsizetype> &toList() const { return m_indexes; }
    QList<qsizetype>::const_iterator begin() const { return m_indexes.cbegin(); }
    QList<qsizetype>::const_iterator end() const { return m_indexes.cend(); }

    // "{1, 3, 5}": for log lines and test failures.
    QString toString() const;

    friend bool operator==(const IndexSet &a, const IndexSet &b) { return a.m_indexes == b.m_indexes; }
    friend bool operator!=(const IndexSet &a, const IndexSet &b) { return !(a == b); }

private:
    QList<qsizetype> m_indexes; // ascending, unique, none negative
};

} // namespace platform
