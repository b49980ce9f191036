#pragma once

#include "KVRIOLib/Utilities/IndexRange.h"

#include <QtGlobal>

#include <algorithm>
#include <type_traits>
#include <vector>

// Hands out the indexes of an index set one by one, or by position. The set
// is any collection of integer indexes (an index set, a list of rows; order
// and duplicates don't matter, negative indexes are not held). The indexes
// are copied when the enumerator is made, so later changes to the set don't
// reach it. Indexes are handed out as 32-bit values (their low 32 bits).
//
// Not thread-safe: one enumerator belongs to one thread at a time.
class NSIndexSetEnumerator
{
public:
    // The value indexAtIndex answers for a position past the end.
    static constexpr quint32 kNoIndex = 0xFFFFFFFFu;

    // Every index of the set.
    template <typename IndexSet>
    explicit NSIndexSetEnumerator(const IndexSet &indexSet)
        : m_puIndexes(ascending(indexSet))
    {
    }
    // The indexes of the set that lie in the range.
    template <typename IndexSet>
    NSIndexSetEnumerator(const IndexSet &indexSet, IndexRange range)
        : m_puIndexes(ascending(indexSet))
    {
        keepWithin(range);
    }

    template <typename IndexSet>
    static NSIndexSetEnumerator indexSetEnumeratorWithIndexSet(const IndexSet &indexSet)
    {
        return NSIndexSetEnumerator(indexSet);
    }
    template <typename IndexSet>
    static NSIndexSetEnumerator indexSetEnumeratorWithIndexSet(const IndexSet &indexSet, IndexRange range)
    {
        return NSIndexSetEnumerator(indexSet, range);
    }

    // The next index and true, or false once all have been handed out (and
    // from then on until reset()).
    bool nextIndex(quint32 &index);
    // The index at the position, or kNoIndex when the position is not below
    // count().
    quint32 indexAtIndex(quint32 position) const;
    // The next nextIndex() starts again at the first index.
    void reset();
    quint32 count() const;

private:
    static constexpr quint64 kBeforeFirst = ~quint64(0);

    template <typename IndexSet>
    static std::vector<quint64> ascending(const IndexSet &indexSet)
    {
        std::vector<quint64> indexes;
        for (const auto index : indexSet) {
            static_assert(std::is_integral_v<std::decay_t<decltype(index)>>, "an index set holds integers");
            if constexpr (std::is_signed_v<std::decay_t<decltype(index)>>) {
                if (index < 0)
                    continue;
            }
            indexes.push_back(quint64(index));
        }
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        return indexes;
    }
    void keepWithin(IndexRange range);

    quint64 m_uCurrentPosition = kBeforeFirst; // position of the last index handed out
    std::vector<quint64> m_puIndexes;          // ascending
};
