#include "tools/LogDateTime.h"

#include <cstdio>
#include <cstdlib>

namespace tools {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

// The proleptic Gregorian year, month and day of a count of days since
// 1970-01-01 (H. Hinnant's civil_from_days).
void civilFromDays(qint64 days, qint64 *year, int *month, int *day)
{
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
    const qint64 secondOfDay = localSeconds - days * kSecondsPerDay;
    qint64 year = 0;
    int month = 0, day = 0;
    civilFromDays(days, &year, &month, &day);
    const int offsetMinutes = std::abs(m_offsetFromUtc) / 60;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d %c%02d%02d",
                                     static_cast<long long>(year), month, day, int(secondOfDay / 3600),
                                     int(secondOfDay / 60 % 60), int(secondOfDay % 60),
                                     m_offsetFromUtc < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return QString::fromLatin1(text, qMin(length, int(sizeof text) - 1));
}

} // namespace tools
