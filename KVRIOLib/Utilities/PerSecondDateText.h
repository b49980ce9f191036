#pragma once

#include "platform/DateFormatter.h"

#include <QDateTime>
#include <QString>

#include <limits>

// A formatter's text for the current second, made again only when the second
// changes: a log that writes thousands of lines a second formats its stamp
// (ICU, and a look at the time zone) once a second, not once a line. Only for
// patterns no finer than seconds, whose text is the same for every instant of
// a second.
//
// Threads: one thread at a time (each log writer owns its own on its queue).
// The formatter is not owned and must outlive this.
class PerSecondDateText
{
public:
    explicit PerSecondDateText(const platform::DateFormatter &formatter) : m_formatter(formatter) {}

    const QString &textAt(qint64 msecsSinceEpoch)
    {
        // Rounded down, also before 1970: every instant of a second shares it.
        const qint64 second = msecsSinceEpoch / 1000 - (msecsSinceEpoch % 1000 < 0 ? 1 : 0);
        if (second != m_second) {
            // The formatter reads only the instant: UTC spares the conversion.
            m_text = m_formatter.stringFromDate(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC));
            m_second = second;
        }
        return m_text;
    }

private:
    const platform::DateFormatter &m_formatter;
    qint64 m_second = std::numeric_limits<qint64>::min();
    QString m_text;
};
