#pragma once

#include "tools/LogDateTime.h"

#include <QDateTime>
#include <QSharedData>
#include <QString>

#include <cstdint>

namespace tools {

class LogEventBlock;

// What keeps the texts of events alive: the texts an event points to belong
// to one of these, and the event (or the block that holds it) keeps a
// reference to it. Counted like any QSharedData; deleted through this base.
class LogEventTextOwner : public QSharedData
{
public:
    virtual ~LogEventTextOwner();

protected:
    LogEventTextOwner() = default;
};

// One line of an as-run log as the analyser reads it: when it happened, in
// which playlist, to which clip, what happened, and for how long (until the
// next line read).
//
// A value: every event keeps its texts alive, however long it is kept and
// wherever. Most events of an import lie in blocks (LogEventBlock) that keep
// one reference to the import's texts for all of their events; any other
// event, a copy of one of those included, holds a reference of its own.
//
// Threads: no lock of its own. Events belong to the LogEventAnalyzer that
// read them and change only while it imports; afterwards they are read from
// any one thread at a time, as the analyser is. Copies of events that share
// texts may live on different threads (the reference count is atomic).
class LogEvent
{
public:
    // Which program wrote the log (productType()).
    enum ProductType : int32_t {
        ProductTypeVanteloVideo = 0,  // the playout program
        ProductTypeVanteloStudio = 1, // the studio product
        ProductTypeVanteloNode = 2,   // a node product: one log per node
    };

    // The duration of an event that has no end (the last one read).
    static constexpr double kUnknownDuration = -1;

    // An event at startDateTime (read in the local time zone; an invalid
    // date is "not set"), with no end and a duration of 0.
    LogEvent(const QDateTime &startDateTime, const QString &playlistName, const QString &clipName,
             const QString &action);
    // The same from an instant already known (the analyser's reading).
    LogEvent(const LogDateTime &startDateTime, const QString &playlistName, const QString &clipName,
             const QString &action);

    // A copy holds a reference of its own to the texts, also when the
    // original is one of a block's events. There is no move: a move is a
    // copy, so that what is left behind still shows its texts.
    LogEvent(const LogEvent &other) noexcept;
    LogEvent &operator=(const LogEvent &other) noexcept;
    ~LogEvent();

    QDateTime startDate() const { return m_startDate.toDateTime(); }
    // The start of the next event; an invalid QDateTime until it is set.
    QDateTime endDate() const { return m_endDate.toDateTime(); }
    // Does nothing while the start is not set. Otherwise stores the end and
    // sets the duration to end minus start, in seconds.
    void setEndDate(const QDateTime &endDate) { setEndDate(LogDateTime::fromDateTime(endDate)); }
    void setEndDate(const LogDateTime &endDate);

    const LogDateTime &startDateTime() const { return m_startDate; }
    const LogDateTime &endDateTime() const { return m_endDate; }

    const QString &playlistName() const { return *m_playlistName; }
    const QString &clipName() const { return *m_clipName; }
    const QString &action() const { return *m_action; }

    int32_t productType() const { return m_productType; }
    void setProductType(int32_t productType) { m_productType = productType; }

    // Seconds: 0 until the end is set, kUnknownDuration for an event
    // without end.
    double duration() const { return m_duration; }
    void setDuration(double duration) { m_duration = duration; }

    // The start as "2015-03-02 06:00:00 +0100", the offset being the local
    // zone's at that instant; "" when the start is not set.
    QString startDateString() const { return m_startDate.toString(); }
    // The duration as "HH:MM:SS" (CTimeFormatter::stringForSeconds);
    // kUnknownDuration reads "unknown value".
    QString durationString() const;

private:
    friend class LogEventBlock;

    // A block's event: it takes no reference, its block holds one for it
    // (LogEventBlock::emplace only).
    LogEvent(const LogDateTime &startDateTime, const LogEventTextOwner *texts, const QString *playlistName,
             const QString *clipName, const QString *action)
        : m_startDate(startDateTime), m_playlistName(playlistName), m_clipName(clipName), m_action(action),
          m_texts(texts)
    {
    }

    LogDateTime m_startDate;
    LogDateTime m_endDate;
    double m_duration = 0;
    int32_t m_productType = ProductTypeVanteloVideo;
    // False only for an event a block made: its block keeps m_texts alive.
    bool m_holdsReference = false;
    // A year of logs holds a few hundred thousand events but only some
    // thousands of distinct names: an event points to its texts, each kept
    // once, so that it stays small and making one in a block touches no
    // reference count. Texts of m_texts; never null.
    const QString *m_playlistName;
    const QString *m_clipName;
    const QString *m_action;
    // Never null.
    const LogEventTextOwner *m_texts;
};

} // namespace tools
