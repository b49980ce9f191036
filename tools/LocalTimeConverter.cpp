#include "tools/LocalTimeConverter.h"

#include <QDateTime>

#include <optional>

namespace tools {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerHour = 3600;

qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The offset of the only instant, or of the earlier of two, whose local
// clock reads the wall-clock time; none when no instant does.
struct Resolution
{
    std::optional<int32_t> offset;
    bool unique = false;
};

Resolution resolve(qint64 wallClockSeconds)
{
    // Every offset in force within a day of the time: a change of offset
    // near it brings both the old and the new one.
    const int32_t candidates[] = {LocalTimeConverter::offsetAt(wallClockSeconds - kSecondsPerDay),
                                  LocalTimeConverter::offsetAt(wallClockSeconds),
                                  LocalTimeConverter::offsetAt(wallClockSeconds + kSecondsPerDay)};
    Resolution resolution;
    int matches = 0;
    for (size_t index = 0; index < std::size(candidates); ++index) {
        const int32_t offset = candidates[index];
        bool seen = false;
        for (size_t before = 0; before < index; ++before)
            seen = seen || candidates[before] == offset;
        if (seen || LocalTimeConverter::offsetAt(wallClockSeconds - offset) != offset)
            continue;
        ++matches;
        // The larger offset names the earlier instant.
        if (!resolution.offset || offset > *resolution.offset)
            resolution.offset = offset;
    }
    resolution.unique = matches == 1;
    return resolution;
}

} // namespace

int32_t LocalTimeConverter::offsetAt(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::LocalTime).offsetFromUtc();
}

LogDateTime LocalTimeConverter::instantOfWallClock(qint64 wallClockSeconds)
{
    const Resolution resolution = resolve(wallClockSeconds);
    if (!resolution.offset)
        return {};
    return LogDateTime((wallClockSeconds - *resolution.offset) * 1000, *resolution.offset);
}

int32_t LocalTimeConverter::uniformOffset(qint64 start, qint64 length)
{
    // One offset at both ends of the span, each the only reading of its
    // time: no change within it.
    const Resolution first = resolve(start);
    const Resolution last = resolve(start + length - 1);
    const bool uniform = first.unique && last.unique && first.offset == last.offset;
    return uniform ? *first.offset : kMixedOffset;
}

int32_t LocalTimeConverter::dayOffset(qint64 dayKey)
{
    if (dayKey == m_lastDayKey)
        return m_lastDayOffset;
    auto found = m_dayOffsets.find(dayKey);
    if (found == m_dayOffsets.end())
        found = m_dayOffsets.emplace(dayKey, uniformOffset(dayKey * kSecondsPerDay, kSecondsPerDay)).first;
    m_lastDayKey = dayKey;
    m_lastDayOffset = found->second;
    return found->second;
}

int32_t LocalTimeConverter::hourOffset(qint64 hourKey, qint64 hourStartWallClock)
{
    if (hourKey == m_lastHourKey)
        return m_lastHourOffset;
    auto found = m_hourOffsets.find(hourKey);
    if (found == m_hourOffsets.end())
        found = m_hourOffsets.emplace(hourKey, uniformOffset(hourStartWallClock, kSecondsPerHour)).first;
    m_lastHourKey = hourKey;
    m_lastHourOffset = found->second;
    return found->second;
}

LogDateTime LocalTimeConverter::instant(const QDate &date, const QTime &time)
{
    return instant((date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * kSecondsPerDay
                   + time.msecsSinceStartOfDay() / 1000);
}

LogDateTime LocalTimeConverter::instant(qint64 wallClockSeconds)
{
    const int32_t wholeDay = dayOffset(floorDivide(wallClockSeconds, kSecondsPerDay));
    if (wholeDay != kMixedOffset)
        return LogDateTime((wallClockSeconds - wholeDay) * 1000, wholeDay);
    const qint64 hourKey = floorDivide(wallClockSeconds, kSecondsPerHour);
    const int32_t offset = hourOffset(hourKey, hourKey * kSecondsPerHour);
    if (offset != kMixedOffset)
        return LogDateTime((wallClockSeconds - offset) * 1000, offset);
    return instantOfWallClock(wallClockSeconds);
}

} // namespace tools
