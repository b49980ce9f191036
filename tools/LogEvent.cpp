#include "tools/LogEvent.h"

#include "tools/CTimeFormatter.h"

namespace tools {

LogEvent::LogEvent(const QDateTime &startDateTime, const QString &playlistName, const QString &clipName,
                   const QString &action)
    : LogEvent(LogDateTime::fromDateTime(startDateTime), playlistName, clipName, action)
{
}

LogEvent::LogEvent(const LogDateTime &startDateTime, const QString &playlistName, const QString &clipName,
                   const QString &action)
    : m_startDate(startDateTime), m_playlistName(playlistName), m_clipName(clipName), m_action(action)
{
}

void LogEvent::setEndDate(const LogDateTime &endDate)
{
    if (!m_startDate.isValid())
        return;
    m_endDate = endDate;
    // An end that is not set leaves no duration to take.
    if (endDate.isValid())
        m_duration = double(endDate.msecsSinceEpoch() - m_startDate.msecsSinceEpoch()) / 1000.0;
}

QString LogEvent::durationString() const
{
    return CTimeFormatter().stringForSeconds(float(m_duration));
}

} // namespace tools
