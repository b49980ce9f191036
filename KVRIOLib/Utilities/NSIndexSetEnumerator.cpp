#include "KVRIOLib/Utilities/NSIndexSetEnumerator.h"

void NSIndexSetEnumerator::keepWithin(IndexRange range)
{
    if (range.location < 0 || range.length <= 0) {
        m_puIndexes.clear();
        return;
    }
    const quint64 begin = quint64(range.location);
    const quint64 end = quint64(range.end());
    std::erase_if(m_puIndexes, [begin, end](quint64 index) { return index < begin || index >= end; });
}

bool NSIndexSetEnumerator::nextIndex(quint32 &index)
{
    const quint64 next = m_uCurrentPosition + 1; // wraps from "before the first" to 0
    if (next >= m_puIndexes.size())
        return false;
    m_uCurrentPosition = next;
    index = quint32(m_puIndexes[next]);
    return true;
}

quint32 NSIndexSetEnumerator::indexAtIndex(quint32 position) const
{
    if (position >= m_puIndexes.size())
        return kNoIndex;
    return quint32(m_puIndexes[position]);
}

void NSIndexSetEnumerator::reset()
{
    m_uCurrentPosition = kBeforeFirst;
}

quint32 NSIndexSetEnumerator::count() const
{
    return quint32(m_puIndexes.size());
}
