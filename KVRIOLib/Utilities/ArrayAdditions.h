#pragma once

#include <QList>

#include <algorithm>

// List helpers: each returns a new list and leaves its argument alone.
// Elements are compared with their own ==.
namespace ArrayAdditions {

// The same elements in reverse order.
template <typename T>
QList<T> reversedArray(const QList<T> &array)
{
    QList<T> reversed(array.crbegin(), array.crend());
    return reversed;
}

// Without every element equal to the object; the others keep their order.
template <typename T>
QList<T> arrayByRemovingObject(const QList<T> &array, const T &object)
{
    QList<T> kept;
    kept.reserve(array.size());
    std::copy_if(array.cbegin(), array.cend(), std::back_inserter(kept),
                 [&object](const T &element) { return !(element == object); });
    return kept;
}

// The object count times (empty for 0).
template <typename T>
QList<T> myMutableArrayWithObject(const T &object, qsizetype count)
{
    return QList<T>(std::max<qsizetype>(count, 0), object);
}

} // namespace ArrayAdditions
