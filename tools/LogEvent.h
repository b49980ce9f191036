#pragma once

#include "tools/LogDateTime.h"

#include <QDateTime>
#include <QSharedData>
#include <QString>

#include <cstdint>

namespace tools {

// One line of an as-run log as the analyser reads it: when it happened, in
// which playlist, to which clip, what happened, and for how long (until the
// next line read).
//
// Threads: no lock of its own. Events belong to the LogEventAnalyzer that
// read them and change only while it imports; afterwards they are read from
// any one thread at a time, as the analyser is.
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

    // What only the analyser holds: it makes its events in place, pointing
    // to its own texts, which whoever keeps such an event keeps alive (the
    // block of events that holds it).
    class AnalyzerKey
    {
        friend class LogEventAnalyzer;
        AnalyzerKey() = default;
    };
    LogEvent(AnalyzerKey, const LogDateTime &startDateTime, const QString *playlistName, const QString *clipName,
             const QString *action)
        : m_startDate(startDateTime), m_playlistName(playlistName), m_clipName(clipName), m_action(action)
    {
    }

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
    // The texts of an event made on its own, held with it (shared by its
    // copies).
    struct OwnTexts : QSharedData
    {
        QString playlistName;
        QString clipName;
        QString action;
    };

    LogDateTime m_startDate;
    LogDateTime m_endDate;
    double m_duration = 0;
    int32_t m_productType = ProductTypeVanteloVideo;
    // A year of logs holds a few hundred thousand events but only some
    // thousands of distinct names: an event points to its texts, each kept
    // once, so that it stays small and making it touches no reference
    // count. Never null.
    const QString *m_playlistName;
    const QString *m_clipName;
    const QString *m_action;
    // Null for the analyser's events.
    QExplicitlySharedDataPointer<const OwnTexts> m_ownTexts;
};

} // namespace tools
