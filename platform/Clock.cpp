/*
 * Answers the time from one of three places, guarded by gMutex: the fixed time if one is in use,
 * else an installed source, else the system clock.
 */
#include "platform/Clock.h"

#include <mutex>

namespace platform {

namespace {
std::mutex gMutex;
Clock::Source gSource;
QDateTime gFixed;
bool gUseFixed = false;
} // namespace

QDateTime Clock::now()
{
    Source source;
    {
        std::lock_guard lock(gMutex);
        if (gUseFixed)
            return gFixed;
        // Copied so that it can be called after the lock is released; a slow source then holds up
        // no other thread here.
        source = gSource;
    }
    return source ? source() : QDateTime::currentDateTime();
}

qint64 Clock::nowMSecsSinceEpoch()
{
    Source source;
    {
        std::lock_guard lock(gMutex);
        if (gUseFixed)
            return gFixed.toMSecsSinceEpoch();
        source = gSource;
    }
    return source ? source().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
}

void Clock::setSource(Source source)
{
    std::lock_guard lock(gMutex);
    gSource = std::move(source);
    gUseFixed = false;
}

void Clock::setFixed(const QDateTime &dateTime)
{
    std::lock_guard lock(gMutex);
    gFixed = dateTime;
    gUseFixed = true;
}

void Clock::advance(qint64 milliseconds)
{
    std::lock_guard lock(gMutex);
    // The first advance freezes the current time and moves on from there; later ones add to the
    // frozen time.
    if (!gUseFixed) {
        gFixed = gSource ? gSource() : QDateTime::currentDateTime();
        gUseFixed = true;
    }
    gFixed = gFixed.addMSecs(milliseconds);
}

} // namespace platform
