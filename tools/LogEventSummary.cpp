/*
 * Hands the total, in seconds, to a temporary CTimeFormatter as a QVariant.
 */
#include "tools/LogEventSummary.h"

#include "tools/CTimeFormatter.h"

namespace tools {

QString LogEventSummary::totalDurationString() const
{
    return CTimeFormatter().stringForObjectValueWithIncreaseHours(QVariant(m_totalDuration));
}

} // namespace tools
