#pragma once

#include <QStringView>

#include <functional>
#include <initializer_list>
#include <utility>

// A set of Unicode code points, tested one at a time. Small and copyable;
// searching text with it is the job of StringAdditions.
class CharacterSet
{
public:
    using Predicate = std::function<bool(char32_t)>;

    // The empty set.
    CharacterSet();
    explicit CharacterSet(Predicate contains);

    // Every code point of the inclusive ranges.
    static CharacterSet fromRanges(std::initializer_list<std::pair<char32_t, char32_t>> ranges);
    // Every code point that occurs in the text.
    static CharacterSet fromCharacters(QStringView characters);
    // The decimal digits of every script (general category Nd).
    static CharacterSet decimalDigits();

    // Every code point not in this set.
    CharacterSet inverted() const;

    bool contains(char32_t codePoint) const { return m_contains(codePoint); }

private:
    Predicate m_contains;
};
