/*
 * Does exact arithmetic, comparison and storage for media times, held as a tick count over a time
 * scale. Operations settle the special kinds (invalid, indefinite, the infinities) first, so the
 * integer code below those checks sees only numeric values with a scale above 0. Scaling and
 * summing then run in 128 bits, usually through divideRounded(), and numericOrInfinity() narrows
 * the result to 64 bits or turns it into an infinity. fromFields() decides which raw field
 * combinations become a time, and fromVariantMap() relies on it. Once set, the rounding flag is
 * carried through later numeric results.
 */
#include "platform/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace platform {

namespace {

using Int128 = __int128;

constexpr Int128 kInt64Max = std::numeric_limits<int64_t>::max();
constexpr Int128 kInt64Min = std::numeric_limits<int64_t>::min();

bool fitsInt64(Int128 v)
{
    return v >= kInt64Min && v <= kInt64Max;
}

// numerator / denominator (denominator > 0) rounded as asked; returns whether
// the division was exact.
bool divideRounded(Int128 numerator, Int128 denominator, MediaTime::Rounding rounding, Int128 &quotient)
{
    // For -7/2 this gives q = -3 and r = -1. Rounding half away from zero or toward negative
    // infinity then steps to -4, while the other direction toward positive infinity keeps -3.
    Int128 q = numerator / denominator; // truncates toward zero
    const Int128 r = numerator % denominator;
    if (r == 0) {
        quotient = q;
        return true;
    }
    // Taken from the numerator because q may already be 0: -1/3 truncates to 0, yet rounding away
    // from zero must give -1.
    const int sign = numerator < 0 ? -1 : 1;
    switch (rounding) {
    case MediaTime::Rounding::HalfAwayFromZero: {
        const Int128 twiceRemainder = (r < 0 ? -r : r) * 2;
        if (twiceRemainder >= denominator)
            q += sign;
        break;
    }
    case MediaTime::Rounding::TowardZero:
        break;
    case MediaTime::Rounding::AwayFromZero:
        q += sign;
        break;
    // Truncation has already moved a negative quotient up, so only a positive one needs the step.
    // The next case mirrors this.
    case MediaTime::Rounding::TowardPositiveInfinity:
        if (sign > 0)
            q += 1;
        break;
    case MediaTime::Rounding::TowardNegativeInfinity:
        if (sign < 0)
            q -= 1;
        break;
    }
    quotient = q;
    return false;
}

// Ordering rank of the kinds of time; numbers share one rank.
int rank(const MediaTime &t)
{
    // The values set the order compare() reports. Invalid ranks highest, and everything that is
    // none of the special kinds falls through to 1.
    if (!t.isValid())
        return 4;
    if (t.isIndefinite())
        return 3;
    if (t.isPositiveInfinity())
        return 2;
    if (t.isNegativeInfinity())
        return 0;
    return 1;
}

} // namespace

// A numeric time from a 128-bit value, or the infinity of its sign when it
// does not fit in 64 bits.
static MediaTime numericOrInfinity(Int128 value, int32_t timescale, int64_t epoch, bool rounded)
{
    // The infinity starts afresh: the epoch and the rounding flag are not carried over to it.
    if (!fitsInt64(value))
        return value > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    // The constructor sets no flag but Valid, and this free function cannot reach m_flags, so the
    // rounding flag is added by rebuilding the time through fromFields().
    MediaTime t(static_cast<int64_t>(value), timescale, epoch);
    if (rounded)
        t = MediaTime::fromFields(t.value(), t.timescale(), t.flags() | MediaTime::HasBeenRounded, epoch);
    return t;
}

MediaTime MediaTime::fromFields(int64_t value, int32_t timescale, uint32_t flags, int64_t epoch)
{
    if (!(flags & Valid))
        return {};
    const uint32_t specials = flags & (PositiveInfinity | NegativeInfinity | Indefinite);
    if (specials != 0) {
        // Clearing the lowest set bit leaves something only if several were set: 4 & 3 is 0, but
        // 20 & 19 is 16, so PositiveInfinity with Indefinite is refused.
        if ((specials & (specials - 1)) != 0) // more than one kind
            return {};
        // A special time keeps its raw value, scale and epoch, even a scale of 0, so that it
        // survives storing and reading back with identical fields.
        MediaTime t = special(specials);
        t.m_value = value;
        t.m_timescale = timescale;
        t.m_epoch = epoch;
        t.m_flags |= flags & HasBeenRounded;
        return t;
    }
    if (timescale <= 0)
        return {};
    MediaTime t(value, timescale, epoch);
    t.m_flags |= flags & HasBeenRounded;
    return t;
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale, Rounding rounding)
{
    if (timescale <= 0 || std::isnan(seconds))
        return {};
    if (std::isinf(seconds))
        return seconds > 0 ? positiveInfinity() : negativeInfinity();
    // Half a second on scale 3 is 1.5 ticks, which rounds by default to 2 and sets the flag.
    const double ticks = seconds * static_cast<double>(timescale);
    double rounded = ticks;
    switch (rounding) {
    case Rounding::HalfAwayFromZero:
        rounded = std::round(ticks);
        break;
    case Rounding::TowardZero:
        rounded = std::trunc(ticks);
        break;
    case Rounding::AwayFromZero:
        rounded = ticks < 0 ? std::floor(ticks) : std::ceil(ticks);
        break;
    case Rounding::TowardPositiveInfinity:
        rounded = std::ceil(ticks);
        break;
    case Rounding::TowardNegativeInfinity:
        rounded = std::floor(ticks);
        break;
    }
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    // Must come before the cast, since converting an out-of-range double to an integer is
    // undefined. The lower test is strict because -2^63 itself fits.
    if (rounded >= kLimit)
        return positiveInfinity();
    if (rounded < -kLimit)
        return negativeInfinity();
    MediaTime t(static_cast<int64_t>(rounded), timescale);
    if (rounded != ticks)
        t.m_flags |= HasBeenRounded;
    return t;
}

double MediaTime::seconds() const
{
    // Both conversions are to double, so a tick count beyond 2^53 can lose its low bits here.
    if (isNumeric())
        return static_cast<double>(m_value) / static_cast<double>(m_timescale);
    if (isPositiveInfinity())
        return std::numeric_limits<double>::infinity();
    if (isNegativeInfinity())
        return -std::numeric_limits<double>::infinity();
    return std::numeric_limits<double>::quiet_NaN();
}

MediaTime MediaTime::convertScale(int32_t newTimescale, Rounding rounding) const
{
    if (!isNumeric())
        return *this;
    if (newTimescale <= 0)
        return {};
    if (newTimescale == m_timescale)
        return *this;
    Int128 value = 0;
    // 1001/30000 on scale 1000 is 1001000/30000: quotient 33, remainder 11000. Twice the remainder
    // is below 30000, so the result is 33/1000, marked as rounded.
    const bool exact = divideRounded(Int128(m_value) * newTimescale, m_timescale, rounding, value);
    return numericOrInfinity(value, newTimescale, m_epoch, !exact || hasBeenRounded());
}

// a + sign × b, sign being +1 or -1.
static MediaTime addSigned(const MediaTime &a, const MediaTime &b, int sign)
{
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    if (a.isIndefinite() || b.isIndefinite())
        return MediaTime::indefinite();
    // Subtracting an infinity adds the opposite one, so +inf - +inf meets the test below as
    // opposite signs and becomes indefinite.
    const bool bPositive = sign > 0 ? b.isPositiveInfinity() : b.isNegativeInfinity();
    const bool bNegative = sign > 0 ? b.isNegativeInfinity() : b.isPositiveInfinity();
    if ((a.isPositiveInfinity() && bNegative) || (a.isNegativeInfinity() && bPositive))
        return MediaTime::indefinite();
    if (a.isPositiveInfinity() || bPositive)
        return MediaTime::positiveInfinity();
    if (a.isNegativeInfinity() || bNegative)
        return MediaTime::negativeInfinity();

    // Both numeric.
    if (a.epoch() != b.epoch())
        return MediaTime::invalid();
    const bool carriedRounding = a.hasBeenRounded() || b.hasBeenRounded();
    const int64_t ta = a.timescale();
    const int64_t tb = b.timescale();
    if (ta == tb) {
        return numericOrInfinity(Int128(a.value()) + sign * Int128(b.value()), a.timescale(), a.epoch(),
                                 carriedRounding);
    }
    // Dividing before multiplying keeps the intermediate small. For 1/30 + 1/24 the common scale
    // is 30 / 6 * 24 = 120, and the sum is 4 + 5 = 9 ticks.
    const int64_t lcm = ta / std::gcd(ta, tb) * tb; // at most 2^62: no overflow
    if (lcm <= MediaTime::kMaxTimescale) {
        const Int128 sum = Int128(a.value()) * (lcm / ta) + sign * Int128(b.value()) * (lcm / tb);
        return numericOrInfinity(sum, static_cast<int32_t>(lcm), a.epoch(), carriedRounding);
    }
    // The exact sum is (va·tb ± vb·ta) / (ta·tb): at most 2^95 over 2^62;
    // scaled by 2^30 it still fits in 127 bits.
    const Int128 numerator = Int128(a.value()) * tb + sign * Int128(b.value()) * ta;
    Int128 value = 0;
    const bool exact = divideRounded(numerator * MediaTime::kMaxTimescale, Int128(ta) * tb,
                                     MediaTime::Rounding::Default, value);
    // Reaching this branch does not by itself mean rounding: a sum that lands on a whole tick,
    // such as zero, stays unmarked.
    return numericOrInfinity(value, MediaTime::kMaxTimescale, a.epoch(), carriedRounding || !exact);
}

MediaTime operator+(const MediaTime &a, const MediaTime &b)
{
    return addSigned(a, b, +1);
}

MediaTime operator-(const MediaTime &a, const MediaTime &b)
{
    return addSigned(a, b, -1);
}

MediaTime MediaTime::operator-() const
{
    // Infinities swap sign, and the lowest 64-bit value becomes positive infinity because its
    // negation does not fit.
    return multiply(-1);
}

MediaTime MediaTime::multiply(int64_t multiplier) const
{
    return multiplyByRatio(multiplier, 1);
}

MediaTime MediaTime::multiplyByRatio(int64_t multiplier, int64_t divisor, Rounding rounding) const
{
    if (!isValid() || divisor == 0)
        return {};
    if (isIndefinite())
        return *this;
    if (isPositiveInfinity() || isNegativeInfinity()) {
        if (multiplier == 0)
            return indefinite();
        const bool flips = (multiplier < 0) != (divisor < 0);
        return isPositiveInfinity() != flips ? positiveInfinity() : negativeInfinity();
    }
    Int128 numerator = Int128(m_value) * multiplier; // at most 2^126
    Int128 denominator = divisor;
    // divideRounded() needs a positive denominator and reads the sign from the numerator. Negating
    // in 128 bits also works for the lowest 64-bit divisor.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    Int128 value = 0;
    const bool exact = divideRounded(numerator, denominator, rounding, value);
    return numericOrInfinity(value, m_timescale, m_epoch, !exact || hasBeenRounded());
}

MediaTime MediaTime::absolute() const
{
    if (isNegativeInfinity())
        return positiveInfinity();
    if (isNumeric() && m_value < 0)
        return multiply(-1);
    return *this;
}

int MediaTime::compare(const MediaTime &a, const MediaTime &b)
{
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb)
        return ra < rb ? -1 : 1;
    // Two times of the same special kind are equal, whatever raw fields they carry.
    if (ra != 1)
        return 0;
    if (a.m_epoch != b.m_epoch)
        return a.m_epoch < b.m_epoch ? -1 : 1;
    // Cross-multiplying avoids division, and numeric scales are positive, so the order is kept.
    // 1/3 against 333/1000 compares 1000 with 999.
    const Int128 left = Int128(a.m_value) * b.m_timescale;
    const Int128 right = Int128(b.m_value) * a.m_timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool MediaTime::isIdenticalTo(const MediaTime &other) const
{
    // The rounding flag counts too, so a rounded time and an exact one with the same ticks are
    // equal under == but not identical.
    return m_value == other.m_value && m_timescale == other.m_timescale && m_flags == other.m_flags
        && m_epoch == other.m_epoch;
}

// An invalid operand makes the result invalid: a missing time must not pass
// for the smaller or larger one.
MediaTime MediaTime::minimum(const MediaTime &a, const MediaTime &b)
{
    if (!a.isValid() || !b.isValid())
        return {};
    // On a tie the first operand is returned, which shows when equal times have different scales.
    // maximum() does the same.
    return compare(b, a) < 0 ? b : a;
}

MediaTime MediaTime::maximum(const MediaTime &a, const MediaTime &b)
{
    if (!a.isValid() || !b.isValid())
        return {};
    return compare(b, a) > 0 ? b : a;
}

QVariantMap MediaTime::toVariantMap() const
{
    return {
        {QStringLiteral("value"), QVariant::fromValue<qint64>(m_value)},
        {QStringLiteral("timescale"), QVariant::fromValue<qint32>(m_timescale)},
        {QStringLiteral("flags"), QVariant::fromValue<quint32>(m_flags)},
        {QStringLiteral("epoch"), QVariant::fromValue<qint64>(m_epoch)},
    };
}

MediaTime MediaTime::fromVariantMap(const QVariantMap &map)
{
    // okEpoch starts true because the epoch may be absent and is then 0; the other three keys are
    // required.
    bool okValue = false, okScale = false, okFlags = false, okEpoch = true;
    const qint64 value = map.value(QStringLiteral("value")).toLongLong(&okValue);
    // Read as 64 bits so the range check below can refuse a large scale. A direct cast would turn
    // 4294967297 into 1.
    const qlonglong scale = map.value(QStringLiteral("timescale")).toLongLong(&okScale);
    const qulonglong flags = map.value(QStringLiteral("flags")).toULongLong(&okFlags);
    qint64 epoch = 0;
    if (map.contains(QStringLiteral("epoch")))
        epoch = map.value(QStringLiteral("epoch")).toLongLong(&okEpoch);
    if (!okValue || !okScale || !okFlags || !okEpoch || scale < std::numeric_limits<int32_t>::min()
        || scale > std::numeric_limits<int32_t>::max() || flags > std::numeric_limits<uint32_t>::max())
        return {};
    return fromFields(value, static_cast<int32_t>(scale), static_cast<uint32_t>(flags), epoch);
}

QString MediaTime::toString() const
{
    if (!isValid())
        return QStringLiteral("invalid");
    if (isIndefinite())
        return QStringLiteral("indefinite");
    if (isPositiveInfinity())
        return QStringLiteral("+inf");
    if (isNegativeInfinity())
        return QStringLiteral("-inf");
    // The fraction is printed as stored, neither reduced nor marked when rounded, so 30030/30000
    // and 1001/1000 look different though they compare equal.
    QString text = QStringLiteral("%1/%2").arg(m_value).arg(m_timescale);
    if (m_epoch != 0)
        text += QStringLiteral(" (epoch %1)").arg(m_epoch);
    return text;
}

} // namespace platform
