#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace tools {

// An instant of an as-run log, with the local time zone's offset from UTC
// at that instant kept beside it. A million events each turned into local
// time again for display (or each asked for its offset) would cost a time
// zone look-up apiece; the offset, known when the line was read, makes the
// text form plain arithmetic.
//
// A value type: any thread.
class LogDateTime
{
public:
    // No date ("not set").
    LogDateTime() = default;
    // The instant msecsSinceEpoch, shown with offsetFromUtc seconds.
    LogDateTime(qint64 msecsSinceEpoch, int32_t offsetFromUtc)
        : m_msecsSinceEpoch(msecsSinceEpoch), m_offsetFromUtc(offsetFromUtc), m_valid(true)
    {
    }
    // The instant of dateTime, with the local zone's offset at that instant;
    // an invalid dateTime gives no date.
    static LogDateTime fromDateTime(const QDateTime &dateTime);

    bool isValid() const { return m_valid; }
    qint64 msecsSinceEpoch() const { return m_msecsSinceEpoch; }
    int32_t offsetFromUtc() const { return m_offsetFromUtc; }

    // The instant in local time; an invalid QDateTime when there is no date.
    QDateTime toDateTime() const;
    // "%Y-%m-%d %H:%M:%S %z", as "2015-03-02 06:00:00 +0100" (the year with
    // at least four digits, the offset in hours and minutes); "" when there
    // is no date.
    QString toString() const;

    friend bool operator==(const LogDateTime &, const LogDateTime &) = default;

private:
    qint64 m_msecsSinceEpoch = 0;
    int32_t m_offsetFromUtc = 0;
    bool m_valid = false;
};

} // namespace tools
