#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <compare>
#include <cstdint>

namespace platform {

// A point or span on a media time line: value / timescale seconds, kept as an
// exact rational. Media, decode and output times are MediaTimes everywhere;
// seconds as double only where a model keeps times in seconds.
//
// All arithmetic is exact integer arithmetic with 128-bit intermediates: no
// floating point except in seconds()/fromSeconds(). Where a result cannot be
// represented exactly (a time scale above kMaxTimescale, or an explicit
// conversion to a coarser scale) it is rounded and carries HasBeenRounded.
//
// A value type; safe to copy between threads.
class MediaTime
{
public:
    enum Flag : uint32_t {
        Valid = 1u << 0,
        HasBeenRounded = 1u << 1,
        PositiveInfinity = 1u << 2,
        NegativeInfinity = 1u << 3,
        Indefinite = 1u << 4,
    };

    // How a value that falls between two ticks of the time scale is placed.
    enum class Rounding {
        HalfAwayFromZero, // nearest; halves away from zero
        TowardZero,
        AwayFromZero,
        TowardPositiveInfinity,
        TowardNegativeInfinity,
        // "QuickTime rounding" as the media code calls it: nearest, halves
        // away from zero (what libavutil calls AV_ROUND_NEAR_INF).
        QuickTime = HalfAwayFromZero,
        Default = HalfAwayFromZero,
    };

    // Largest time scale a sum of two different scales is given; above it
    // the result is rounded to this scale (one nanosecond).
    static constexpr int32_t kMaxTimescale = 1000000000;

    // The invalid time.
    constexpr MediaTime() = default;
    // value / timescale; invalid when timescale is not above 0.
    constexpr MediaTime(int64_t value, int32_t timescale, int64_t epoch = 0)
        : m_value(value), m_timescale(timescale), m_flags(timescale > 0 ? Valid : 0u),
          m_epoch(epoch)
    {
        if (timescale <= 0) {
            m_value = 0;
            m_timescale = 0;
            m_epoch = 0;
        }
    }

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    static constexpr MediaTime positiveInfinity() { return special(PositiveInfinity); }
    static constexpr MediaTime negativeInfinity() { return special(NegativeInfinity); }
    static constexpr MediaTime indefinite() { return special(Indefinite); }

    // A time built from raw fields, as read back from a stored form. Flags
    // that contradict each other (several specials, or none with Valid off)
    // give the invalid time.
    static MediaTime fromFields(int64_t value, int32_t timescale, uint32_t flags, int64_t epoch);

    // Seconds on the given time scale. NaN gives the invalid time, infinite
    // seconds and values beyond 64 bits give the infinity of their sign.
    static MediaTime fromSeconds(double seconds, int32_t timescale,
                                 Rounding rounding = Rounding::Default);

    constexpr int64_t value() const { return m_value; }
    constexpr int32_t timescale() const { return m_timescale; }
    constexpr uint32_t flags() const { return m_flags; }
    constexpr int64_t epoch() const { return m_epoch; }

    constexpr bool isValid() const { return m_flags & Valid; }
    constexpr bool isPositiveInfinity() const { return isValid() && (m_flags & PositiveInfinity); }
    constexpr bool isNegativeInfinity() const { return isValid() && (m_flags & NegativeInfinity); }
    constexpr bool isIndefinite() const { return isValid() && (m_flags & Indefinite); }
    // Valid and an actual number of ticks (not infinite, not indefinite).
    constexpr bool isNumeric() const
    {
        return (m_flags & (Valid | PositiveInfinity | NegativeInfinity | Indefinite)) == Valid;
    }
    constexpr bool hasBeenRounded() const { return m_flags & HasBeenRounded; }

    // value / timescale as double; +/-infinity for the infinities, NaN for
    // invalid and indefinite.
    double seconds() const;

    // The same time on another scale. Non-numeric times come back unchanged;
    // a scale not above 0 gives the invalid time; a value beyond 64 bits
    // gives the infinity of its sign.
    MediaTime convertScale(int32_t newTimescale, Rounding rounding = Rounding::Default) const;

    // Exact sums. Equal scales keep the scale; different scales give their
    // least common multiple, or kMaxTimescale (rounded) when that is larger.
    // Infinities absorb numbers, +inf + -inf is indefinite, indefinite and
    // invalid propagate (invalid wins), different epochs give invalid.
    friend MediaTime operator+(const MediaTime &a, const MediaTime &b);
    friend MediaTime operator-(const MediaTime &a, const MediaTime &b);
    MediaTime operator-() const;
    MediaTime &operator+=(const MediaTime &other) { return *this = *this + other; }
    MediaTime &operator-=(const MediaTime &other) { return *this = *this - other; }

    // value × multiplier on the same scale; an infinity times 0 is indefinite.
    MediaTime multiply(int64_t multiplier) const;
    // value × multiplier / divisor on the same scale, rounded as asked;
    // a divisor of 0 gives the invalid time.
    MediaTime multiplyByRatio(int64_t multiplier, int64_t divisor,
                              Rounding rounding = Rounding::Default) const;
    MediaTime absolute() const;

    // Total order: -inf < numbers (by epoch, then exact value) < +inf <
    // indefinite < invalid. Numbers on different scales compare exactly, so
    // 30030/30000 == 1001/1000.
    static int compare(const MediaTime &a, const MediaTime &b);
    friend bool operator==(const MediaTime &a, const MediaTime &b) { return compare(a, b) == 0; }
    friend std::strong_ordering operator<=>(const MediaTime &a, const MediaTime &b)
    {
        return compare(a, b) <=> 0;
    }
    // Same fields, not merely the same instant (30030/30000 is not 1001/1000).
    bool isIdenticalTo(const MediaTime &other) const;

    static MediaTime minimum(const MediaTime &a, const MediaTime &b);
    static MediaTime maximum(const MediaTime &a, const MediaTime &b);

    // The stored form: "value", "timescale", "flags", "epoch".
    QVariantMap toVariantMap() const;
    static MediaTime fromVariantMap(const QVariantMap &map);

    // "1001/30000", "+inf", "-inf", "indefinite", "invalid"; for log lines.
    QString toString() const;

private:
    static constexpr MediaTime special(uint32_t flag)
    {
        MediaTime t;
        t.m_flags = Valid | flag;
        return t;
    }

    int64_t m_value = 0;
    int32_t m_timescale = 0;
    uint32_t m_flags = 0;
    int64_t m_epoch = 0;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::MediaTime)
