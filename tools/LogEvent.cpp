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
    : m_startDate(startDateTime)
{
    auto *texts = new OwnTexts;
    texts->playlistName = playlistName;
    texts->clipName = clipName;
    texts->action = action;
    m_ownTexts = QExplicitlySharedDataPointer<const OwnTexts>(texts);
    m_playlistName = &texts->playlistName;
    m_clipName = &texts->clipName;
    m_action = &texts->action;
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
