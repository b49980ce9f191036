#pragma once

#include <QDateTime>

#include <functional>

namespace platform {

// The time of day as the system sees it. Everything that depends on the wall
// clock (log file names and lines, the scheduler, start times) reads it here,
// so tests can set the time instead of waiting for it.
//
// Thread-safe: now() may be called from any thread.
class Clock
{
public:
    using Source = std::function<QDateTime()>;

    // Current local date and time (the override's, when one is set).
    static QDateTime now();
    // The same instant in milliseconds since the epoch, without converting
    // the real clock to local time (which looks at the time zone file each
    // time): for writers that stamp many lines a second.
    static qint64 nowMSecsSinceEpoch();

    // Replaces the time source; an empty function restores the real clock.
    static void setSource(Source source);

    // A fixed, settable time for tests: now() returns it until changed.
    static void setFixed(const QDateTime &dateTime);
    static void advance(qint64 milliseconds);
};

} // namespace platform
