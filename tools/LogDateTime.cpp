/*
 * Converts instants to and from QDateTime and writes them as text without asking for the time zone
 * again. The zone is consulted once, in fromDateTime, and the offset found there is stored with
 * the instant. toString adds that offset, splits the sum into days and seconds of the day, and
 * turns the days into a calendar date by integer arithmetic.
 */
#include "tools/LogDateTime.h"

#include <cstdlib>

namespace tools {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

// Rounds towards minus infinity where C++ division rounds towards zero. One millisecond before
// 1970 thus gives second -1 and day -1, leaving 86399 seconds, or 23:59:59, instead of a negative
// time of day.
qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The proleptic Gregorian year, month and day of a count of days since
// 1970-01-01 (H. Hinnant's civil_from_days).
void civilFromDays(qint64 days, qint64 *year, int *month, int *day)
{
    // Counts from 1 March of year 0, so that a leap day ends its year. Day 0 becomes 719468: era
    // 4, day 135080 of it, year 369, day 306, month index 10, which is 1 January 1970.
    days += 719468;
    const qint64 era = floorDivide(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    *day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

} // namespace

LogDateTime LogDateTime::fromDateTime(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return {};
    // Only the instant is taken over: the offset is the local zone's, even when dateTime was given
    // in another zone.
    const qint64 msecs = dateTime.toMSecsSinceEpoch();
    return LogDateTime(msecs, QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).offsetFromUtc());
}

QDateTime LogDateTime::toDateTime() const
{
    if (!m_valid)
        return {};
    return QDateTime::fromMSecsSinceEpoch(m_msecsSinceEpoch, Qt::LocalTime);
}

QString LogDateTime::toString() const
{
    if (!m_valid)
        return {};
    const qint64 localSeconds = floorDivide(m_msecsSinceEpoch, 1000) + m_offsetFromUtc;
    const qint64 days = floorDivide(localSeconds, kSecondsPerDay);
    const auto secondOfDay = int(localSeconds - days * kSecondsPerDay);
    qint64 year = 0;
    int month = 0, day = 0;
    civilFromDays(days, &year, &month, &day);
    if (year < 0 || year > 9999) {
        // Out of the four-digit years: rare enough for the general path.
        const int offsetMinutes = std::abs(m_offsetFromUtc) / 60;
        return QString::asprintf("%04lld-%02d-%02d %02d:%02d:%02d %c%02d%02d", static_cast<long long>(year), month,
                                 day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60,
                                 m_offsetFromUtc < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    }
    // "YYYY-MM-DD HH:MM:SS +HHMM", written digit by digit: the details of
    // an analysis show a million of them.
    QString text(25, Qt::Uninitialized);
    // The writers below move out forward by exactly the 25 characters allocated; a change to the
    // format must change that size too.
    QChar *out = text.data();
    const auto put = [&out](int value, int digits) {
        // Filled from the last digit back, which pads with zeros: 7 in two digits gives "07".
        for (int index = digits - 1; index >= 0; --index) {
            out[index] = QChar(u'0' + value % 10);
            value /= 10;
        }
        out += digits;
    };
    const auto putCharacter = [&out](char16_t character) { *out++ = QChar(character); };
    put(int(year), 4);
    putCharacter(u'-');
    put(month, 2);
    putCharacter(u'-');
    put(day, 2);
    putCharacter(u' ');
    put(secondOfDay / 3600, 2);
    putCharacter(u':');
    put(secondOfDay / 60 % 60, 2);
    putCharacter(u':');
    put(secondOfDay % 60, 2);
    putCharacter(u' ');
    putCharacter(m_offsetFromUtc < 0 ? u'-' : u'+');
    // The sign is already written, so the magnitude is split: -12600 seconds are 210 minutes,
    // "-0330".
    const int offsetMinutes = std::abs(m_offsetFromUtc) / 60;
    put(offsetMinutes / 60 % 100, 2);
    put(offsetMinutes % 60, 2);
    return text;
}

} // namespace tools
