#pragma once

#include <QtGlobal>

#include <limits>

// A run of positions: a location and a length. Text ranges count UTF-16 code
// units, as QString does; index ranges count list positions.
struct IndexRange
{
    // The location of a range that was not found.
    static constexpr qint64 kNotFound = std::numeric_limits<qint64>::max();

    qint64 location = 0;
    qint64 length = 0;

    static constexpr IndexRange notFound() { return {kNotFound, 0}; }

    constexpr bool isNotFound() const { return location == kNotFound; }
    // One past the last position; saturates instead of overflowing.
    constexpr qint64 end() const
    {
        return length > kNotFound - location ? kNotFound : location + length;
    }
    constexpr bool contains(qint64 position) const
    {
        return position >= location && position < end();
    }

    friend constexpr bool operator==(const IndexRange &, const IndexRange &) = default;
};
