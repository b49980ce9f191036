#pragma once

#include "tools/LogDateTime.h"

#include <QDate>
#include <QTime>

#include <climits>
#include <cstdint>
#include <unordered_map>

namespace tools {

// Turns the wall-clock dates and times of log lines into instants in the
// process's local time zone. A year of logs holds about a million lines,
// and each zone look-up costs a quarter of a microsecond or more: the offset
// from UTC is found once per local day and reused for every line of that
// day when the day holds no change of offset (a day of logs is one file:
// most files cost two look-ups, not one a line or two an hour). A day with a
// change is looked at hour by hour the same way, and an hour in which the
// offset changes (at any minute) is converted line by line. Two changes
// within one day would go unseen; no zone has them.
//
// A local time is the instant whose local clock reads it:
// - a time the clock skipped (the hour of a change to daylight-saving time)
//   has none;
// - a time the clock read twice (the hour after a change back) is the
//   earlier instant, the one before the change. The line gives no way to
//   tell, and the choice must not depend on what was converted before (as
//   the C library's mktime's does).
//
// Reads the zone as TZ names it when it first meets each hour: make a new
// converter after TZ changes. One thread at a time.
class LocalTimeConverter
{
public:
    // The instant of a valid date and time, or no date (isValid() false)
    // when the local clock never read that time.
    LogDateTime instant(const QDate &date, const QTime &time);
    // The same from the seconds between 1970-01-01 00:00:00 and the date and
    // time read as if they were UTC.
    LogDateTime instant(qint64 wallClockSeconds);

    // The same without the hour's cache.
    static LogDateTime instantOfWallClock(qint64 wallClockSeconds);
    // The local zone's offset from UTC, in seconds, at the instant.
    static int32_t offsetAt(qint64 secondsSinceEpoch);

private:
    static constexpr int32_t kMixedOffset = INT32_MIN; // the offset changes within the day or hour

    // The one offset of the span of wall-clock seconds [start, start + length),
    // or kMixedOffset when the offset changes within it.
    static int32_t uniformOffset(qint64 start, qint64 length);
    int32_t dayOffset(qint64 dayKey);
    int32_t hourOffset(qint64 hourKey, qint64 hourStartWallClock);
    std::unordered_map<qint64, int32_t> m_dayOffsets;  // local day (wall-clock seconds / 86400) -> offset or kMixedOffset
    qint64 m_lastDayKey = INT64_MIN;                   // the day of the last call, most often the next one's too
    int32_t m_lastDayOffset = 0;

    std::unordered_map<qint64, int32_t> m_hourOffsets; // local hour (wall-clock seconds / 3600) -> offset or kMixedOffset
    qint64 m_lastHourKey = INT64_MIN;                  // the hour of the last call, most often the next one's too
    int32_t m_lastHourOffset = 0;
};

} // namespace tools
