#pragma once

#include "tools/LogDateTime.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace tools {

// One clip of an analysis (LogEventAnalyzer::logEventSummaryArray): how many
// events it has, for how long in all, and its first and last start.
//
// Threads: no lock of its own; made by the analyser, then read by one
// thread at a time.
class LogEventSummary
{
public:
    // An empty summary: clip name "", count and total 0, no dates, product
    // type -1.
    LogEventSummary() = default;

    const QString &clipName() const { return m_clipName; }
    void setClipName(const QString &clipName) { m_clipName = clipName; }
    // The number of the clip's events, of any action.
    int32_t passageFrequency() const { return m_passageFrequency; }
    void setPassageFrequency(int32_t passageFrequency) { m_passageFrequency = passageFrequency; }
    // Seconds: the sum of the events' durations, those without end left out.
    double totalDuration() const { return m_totalDuration; }
    void setTotalDuration(double totalDuration) { m_totalDuration = totalDuration; }
    // The start of the clip's first start event; invalid when not set.
    QDateTime firstDiff() const { return m_firstDiff.toDateTime(); }
    void setFirstDiff(const QDateTime &firstDiff) { m_firstDiff = LogDateTime::fromDateTime(firstDiff); }
    void setFirstDiff(const LogDateTime &firstDiff) { m_firstDiff = firstDiff; }
    // The latest start among the clip's events; invalid when not set.
    QDateTime lastDiff() const { return m_lastDiff.toDateTime(); }
    void setLastDiff(const QDateTime &lastDiff) { m_lastDiff = LogDateTime::fromDateTime(lastDiff); }
    void setLastDiff(const LogDateTime &lastDiff) { m_lastDiff = lastDiff; }
    // The product type of the first start event; -1 at creation.
    int32_t productType() const { return m_productType; }
    void setProductType(int32_t productType) { m_productType = productType; }

    // totalDuration() with hours not wrapped: "  25:00:00"
    // (CTimeFormatter::stringForObjectValueWithIncreaseHours).
    QString totalDurationString() const;
    // The dates as LogEvent::startDateString writes them; "" when not set.
    QString firstDiffString() const { return m_firstDiff.toString(); }
    QString lastDiffString() const { return m_lastDiff.toString(); }

private:
    QString m_clipName = QStringLiteral("");
    int32_t m_passageFrequency = 0;
    double m_totalDuration = 0;
    LogDateTime m_firstDiff;
    LogDateTime m_lastDiff;
    int32_t m_productType = -1;
};

} // namespace tools
