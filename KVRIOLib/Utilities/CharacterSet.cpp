/*
 * Keeps a set as a predicate that owns a copy of its data, so a set outlives the text, ranges or
 * set it was made from.
 */
#include "KVRIOLib/Utilities/CharacterSet.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

CharacterSet::CharacterSet()
    : m_contains([](char32_t) { return false; })
{
}

// Calling an empty std::function throws, so an empty predicate is replaced by one that matches
// nothing.
CharacterSet::CharacterSet(Predicate contains)
    : m_contains(contains ? std::move(contains) : Predicate([](char32_t) { return false; }))
{
}

CharacterSet CharacterSet::fromRanges(std::initializer_list<std::pair<char32_t, char32_t>> ranges)
{
    std::vector<std::pair<char32_t, char32_t>> list(ranges);
    return CharacterSet([list = std::move(list)](char32_t c) {
        return std::any_of(list.begin(), list.end(),
                           [c](const auto &r) { return c >= r.first && c <= r.second; });
    });
}

CharacterSet CharacterSet::fromCharacters(QStringView characters)
{
    std::vector<char32_t> list;
    // As UTF-32, a surrogate pair counts as one code point. The sort below is what binary_search
    // relies on; duplicates do no harm.
    const QList<uint> points = characters.toUcs4();
    list.assign(points.begin(), points.end());
    std::sort(list.begin(), list.end());
    return CharacterSet([list = std::move(list)](char32_t c) {
        return std::binary_search(list.begin(), list.end(), c);
    });
}

CharacterSet CharacterSet::decimalDigits()
{
    return CharacterSet([](char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; });
}

CharacterSet CharacterSet::inverted() const
{
    return CharacterSet([inner = m_contains](char32_t c) { return !inner(c); });
}
