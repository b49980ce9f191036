#pragma once

#include <chrono>
#include <cstdint>

// The beat of one of our plug-ins' outputs or inputs: frame n is due at
// start + n × frameDuration / timeScale seconds, on the steady clock. Each
// deadline is computed from the start in exact integers, never by adding
// periods one after another, so the rate does not drift at 30000/1001.
//
// A plain value, used by the one thread that runs the beat.
class KVRFrameClock
{
public:
    using Clock = std::chrono::steady_clock;

    KVRFrameClock() = default;
    KVRFrameClock(int64_t frameDuration, int64_t timeScale, Clock::time_point start)
        : m_frameDuration(frameDuration), m_timeScale(timeScale), m_start(start)
    {
    }

    bool isValid() const { return m_frameDuration > 0 && m_timeScale > 0; }

    // When frame n is due (nanoseconds rounded to the nearest).
    Clock::time_point deadline(int64_t frame) const
    {
        if (!isValid())
            return m_start;
        const __int128 numerator = __int128(frame) * m_frameDuration * 1000000000;
        const __int128 half = m_timeScale / 2;
        const __int128 nanoseconds = (numerator >= 0 ? numerator + half : numerator - half) / m_timeScale;
        return m_start + std::chrono::nanoseconds(int64_t(nanoseconds));
    }

    // The frame period in nanoseconds (rounded), for lateness checks.
    std::chrono::nanoseconds period() const
    {
        return isValid() ? std::chrono::nanoseconds(int64_t(
                               (__int128(m_frameDuration) * 1000000000 + m_timeScale / 2) / m_timeScale))
                         : std::chrono::nanoseconds(0);
    }

    // The first frame whose deadline is not before `time`.
    int64_t frameAtOrAfter(Clock::time_point time) const
    {
        if (!isValid() || time <= m_start)
            return 0;
        const __int128 elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(time - m_start).count();
        int64_t frame = int64_t(elapsed * m_timeScale / (__int128(m_frameDuration) * 1000000000));
        while (deadline(frame) < time)
            ++frame;
        return frame;
    }

    Clock::time_point start() const { return m_start; }

private:
    int64_t m_frameDuration = 0;
    int64_t m_timeScale = 0;
    Clock::time_point m_start{};
};
