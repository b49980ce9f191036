/*
 * Makes, copies and frees events that point to their texts instead of holding them. An event made
 * on its own allocates one owner for its three strings; its copies share that owner with a
 * reference each, and the last to go deletes it. Assignment and destruction first ask
 * m_holdsReference whether there is a reference to give back.
 */
#include "tools/LogEvent.h"

#include "tools/CTimeFormatter.h"

namespace tools {

LogEvent::LogEvent(const QDateTime &startDateTime, const QString &playlistName, const QString &clipName,
                   const QString &action)
    : LogEvent(LogDateTime::fromDateTime(startDateTime), playlistName, clipName, action)
{
}

namespace {

// The texts of an event made on its own (shared by its copies).
struct OwnTexts : LogEventTextOwner
{
    QString playlistName;
    QString clipName;
    QString action;
};

} // namespace

LogEventTextOwner::~LogEventTextOwner() = default;

LogEvent::LogEvent(const LogDateTime &startDateTime, const QString &playlistName, const QString &clipName,
                   const QString &action)
    : m_startDate(startDateTime), m_holdsReference(true)
{
    auto *texts = new OwnTexts;
    texts->playlistName = playlistName;
    texts->clipName = clipName;
    texts->action = action;
    // A new QSharedData counts zero references; this one is the event's own, given back in the
    // destructor.
    texts->ref.ref();
    m_texts = texts;
    m_playlistName = &texts->playlistName;
    m_clipName = &texts->clipName;
    m_action = &texts->action;
}

LogEvent::LogEvent(const LogEvent &other) noexcept
    : m_startDate(other.m_startDate), m_endDate(other.m_endDate), m_duration(other.m_duration),
      m_productType(other.m_productType), m_holdsReference(true), m_playlistName(other.m_playlistName),
      m_clipName(other.m_clipName), m_action(other.m_action), m_texts(other.m_texts)
{
    // Taken even when other holds none itself, since the copy may outlive the block.
    m_texts->ref.ref();
}

LogEvent &LogEvent::operator=(const LogEvent &other) noexcept
{
    // The new reference first, so that an event assigned to itself frees
    // nothing.
    other.m_texts->ref.ref();
    // A block's event has no reference of its own, and dropping one here would take away its
    // block's.
    if (m_holdsReference && !m_texts->ref.deref())
        delete m_texts;
    m_startDate = other.m_startDate;
    m_endDate = other.m_endDate;
    m_duration = other.m_duration;
    m_productType = other.m_productType;
    m_holdsReference = true;
    m_playlistName = other.m_playlistName;
    m_clipName = other.m_clipName;
    m_action = other.m_action;
    m_texts = other.m_texts;
    return *this;
}

LogEvent::~LogEvent()
{
    if (m_holdsReference && !m_texts->ref.deref())
        delete m_texts;
}

void LogEvent::setEndDate(const LogDateTime &endDate)
{
    if (!m_startDate.isValid())
        return;
    // An end that is not set is stored too, while the duration keeps its earlier value.
    m_endDate = endDate;
    // An end that is not set leaves no duration to take.
    if (endDate.isValid())
        m_duration = double(endDate.msecsSinceEpoch() - m_startDate.msecsSinceEpoch()) / 1000.0;
}

QString LogEvent::durationString() const
{
    // A float holds whole seconds exactly up to 16777216, about 194 days.
    return CTimeFormatter().stringForSeconds(float(m_duration));
}

} // namespace tools
