/*
 * Converts between seconds, frame counts and timecode labels, and answers questions about the
 * video rate types. Timecode text is made in three steps: seconds become a frame count, the frame
 * count gets its skipped labels added, and the label count is split into fields. The steps share
 * one label rate, the frame rate rounded up, and one drop-frame rule, so a change to either must
 * be made in both directions together. Names, rates and drop-frame availability come from one
 * table, while reading names and matching numeric rates use lists of their own. Nothing here keeps
 * state between calls.
 */
#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"

#include "KVRIOLib/Utilities/AudioCadence.h"

#include <algorithm>
#include <cmath>

namespace {

// Frame and label counts are kept within +-2^60 so that the drop-frame
// corrections added to them can never overflow 64 bits (2^60 frames are far
// beyond any real time line).
constexpr int64_t kCountLimit = int64_t(1) << 60;

// Applied to counts from callers and to corrected sums, so that the next correction starts from a
// value with room to spare.
int64_t clampCount(int64_t value)
{
    return std::clamp(value, -kCountLimit, kCountLimit);
}

// Truncation toward zero of a double into the count range; not-a-number is 0.
int64_t truncatedCount(double value)
{
    // Casting a double that is not a number or lies outside the integer's range is undefined in
    // C++, so those cases are settled before the cast.
    if (std::isnan(value))
        return 0;
    // The limit is a power of two and therefore exact as a double, so this comparison has no
    // rounding error.
    if (value >= double(kCountLimit))
        return kCountLimit;
    if (value <= -double(kCountLimit))
        return -kCountLimit;
    return int64_t(value);
}

// Not-a-number fails the first test and infinity the second. Ask this before dividing by a rate or
// by its label count.
bool hasFrames(double frameRate)
{
    return frameRate > 0 && std::isfinite(frameRate);
}

// Labels a second: ceil(rate), at least 1 for any positive rate.
int64_t labelsPerSecond(double frameRate)
{
    return truncatedCount(std::ceil(frameRate));
}

// Rounds toward minus infinity, where C++ division rounds toward zero: -1 / 30 is 0 in C++ and -1
// here. The divisor must not be 0.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// For a positive divisor the result lies in 0 to b - 1, also for negative input: floorMod(-1, 30)
// is 29.
int64_t floorMod(int64_t a, int64_t b)
{
    return a - floorDiv(a, b) * b;
}

// The dropFrame field tells whether drop frame is available at the rate, not whether a given
// timecode uses it.
struct RateTypeInfo {
    uint64_t type;
    const char *name;
    double frameRate;
    bool dropFrame;
};

constexpr RateTypeInfo kRateTypes[] = {
    {KVRVideoRateType24p, "24p", 24.0, false},
    {KVRVideoRateType25p, "25p", 25.0, false},
    {KVRVideoRateType30p, "30p", 30.0, false},
    {KVRVideoRateType50p, "50p", 50.0, false},
    {KVRVideoRateType60p, "60p", 60.0, false},
    {KVRVideoRateType25i, "25i", 25.0, false},
    {KVRVideoRateType30i, "30i", 30.0, false},
    {KVRVideoRateType2398p, "23.98p", 24000.0 / 1001.0, false},
    {KVRVideoRateType2997p, "29.97p", 30000.0 / 1001.0, true},
    {KVRVideoRateType5994p, "59.94p", 60000.0 / 1001.0, true},
    {KVRVideoRateType2398i, "23.98i", 24000.0 / 1001.0, false},
    {KVRVideoRateType2997i, "29.97i", 30000.0 / 1001.0, true},
};

// Null for a type without a row, so callers must test the result.
const RateTypeInfo *rateTypeInfo(uint64_t type)
{
    for (const auto &info : kRateTypes) {
        if (info.type == type)
            return &info;
    }
    return nullptr;
}

} // namespace

// Whole seconds count as ceil(rate) each, and only the rest of the last second is multiplied by
// the real rate: 1.04 s at 25 gives 25 + 1 = 26. Drop frame then takes off two for each minute
// except every tenth: 600 s at 29.97 gives 18000 - 2 * (10 - 1) = 17982.
int64_t KVRTimeCodeUtility::frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame)
{
    if (!hasFrames(frameRate) || std::isnan(seconds))
        return 0;
    // The small bias keeps times that are whole frames in decimal (1.04 s at
    // 25) from falling one frame short through binary rounding.
    const double t = seconds + 0.0001;
    const double wholeSeconds = std::floor(t);
    const double hours = std::floor(t / 3600.0);
    const double t1 = t - 3600.0 * hours;
    const double minutes = std::floor(t1 / 60.0);
    const double t2 = t1 - 60.0 * minutes;
    const double secondInMinute = std::floor(t2);
    const double framesInSecond = std::trunc((t2 - secondInMinute) * frameRate);
    // Summed as a double and then limited, so that an enormous time ends at the count limit
    // instead of overflowing.
    int64_t frames = truncatedCount(framesInSecond + double(labelsPerSecond(frameRate)) * wholeSeconds);
    if (dropFrame) {
        const int64_t totalMinutes = truncatedCount(60.0 * hours + minutes);
        frames = clampCount(frames - 2 * (totalMinutes - totalMinutes / 10));
    }
    return frames;
}

// Adds the skipped labels: 18 for each full ten minutes, and 2 for each later minute begun inside
// the current ten. At 29.97, frame 1799 stays 1799 (00:00:59;29) and frame 1800 becomes 1802
// (00:01:00;02).
int64_t KVRTimeCodeUtility::modifiedFrameNumberWithFrameNumber(int64_t frameNumber, double frameRate,
                                                               bool dropFrame)
{
    const int64_t n = clampCount(frameNumber);
    if (!dropFrame || !hasFrames(frameRate))
        return n; // nothing is dropped
    // Frames of ten minutes and of one minute under drop frame (17982 and
    // 1798 at 29.97); both are at least 58 for any positive rate.
    const int64_t tenMinutes = frameNumberWithDurationInSeconds(600.0, frameRate, true);
    const int64_t oneMinute = frameNumberWithDurationInSeconds(60.0, frameRate, true);
    const int64_t intoTenMinutes = n % tenMinutes;
    // The first minute of each ten skips nothing and so holds two frames more than the others;
    // taking 2 off first makes the minute steps equal. Frame 17982 opens a new block and becomes
    // 17982 + 18 = 18000, which reads 00:10:00;00.
    return clampCount(n + 18 * floorDiv(n, tenMinutes) + 2 * (std::max<int64_t>(intoTenMinutes - 2, 0) / oneMinute));
}

double KVRTimeCodeUtility::durationInSecondsWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame)
{
    if (!hasFrames(frameRate))
        return 0.0;
    const int64_t perSecond = labelsPerSecond(frameRate);
    const int64_t labels = modifiedFrameNumberWithFrameNumber(frameNumber, frameRate, dropFrame);
    // Whole label seconds count as full seconds and the remaining labels as real frame lengths:
    // frame 1800 at 29.97 drop frame has label 1802, giving 60 + 2 / 29.97, about 60.067. The
    // floor forms keep the remainder from going negative: label -1 at 25 gives -1 + 24 / 25 =
    // -0.04.
    return double(floorDiv(labels, perSecond)) + double(floorMod(labels, perSecond)) / frameRate;
}

QString KVRTimeCodeUtility::timeCodeStringWithLabelCount(int64_t labelCount, double frameRate, bool dropFrame,
                                                         bool hoursModulo24)
{
    int64_t hours = 0, minutes = 0, seconds = 0, frames = 0;
    const int64_t perSecond = hasFrames(frameRate) ? labelsPerSecond(frameRate) : 0;
    // A rate without frames and a count of zero or less both leave all fields at 0, which also
    // keeps the divisions below from dividing by zero.
    if (perSecond > 0 && labelCount > 0) {
        frames = labelCount % perSecond;
        const int64_t whole = labelCount / perSecond;
        seconds = whole % 60;
        minutes = (whole / 60) % 60;
        hours = whole / 3600;
        if (hoursModulo24)
            hours %= 24;
    }
    return QString::asprintf("%02lld:%02lld:%02lld%s%02lld", static_cast<long long>(hours),
                             static_cast<long long>(minutes), static_cast<long long>(seconds),
                             dropFrame ? ";" : ":", static_cast<long long>(frames));
}

QString KVRTimeCodeUtility::timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame)
{
    const int64_t frames = frameNumberWithDurationInSeconds(seconds, frameRate, dropFrame);
    return timeCodeStringWithLabelCount(modifiedFrameNumberWithFrameNumber(frames, frameRate, dropFrame), frameRate,
                                        dropFrame, false);
}

// Each time is turned into labels before subtracting, so the result is the distance between two
// readouts. At 25, 10 s and 12.04 s give 250 and 301, and the 51 labels between them read
// 00:00:02:01. A second time before the first reads as zero.
QString KVRTimeCodeUtility::durationTimeCodeStringWithBetween(double firstTimeInSeconds, double secondTimeInSeconds,
                                                              double frameRate, bool dropFrame)
{
    const int64_t first = modifiedFrameNumberWithFrameNumber(
        frameNumberWithDurationInSeconds(firstTimeInSeconds, frameRate, dropFrame), frameRate, dropFrame);
    const int64_t second = modifiedFrameNumberWithFrameNumber(
        frameNumberWithDurationInSeconds(secondTimeInSeconds, frameRate, dropFrame), frameRate, dropFrame);
    return timeCodeStringWithLabelCount(second - first, frameRate, dropFrame, true);
}

// An unknown type answers 1.0, a positive rate that the frame calculations accept.
double KVRTimeCodeUtility::frameRateForRateType(uint64_t rateType)
{
    const RateTypeInfo *info = rateTypeInfo(rateType);
    return info ? info->frameRate : 1.0;
}

uint64_t KVRTimeCodeUtility::videoRateTypeWithDouble(double frameRate, bool interlaced)
{
    // The closest pair, 23.98 and 24, lies 0.02 apart, so a wider tolerance would make ranges
    // overlap and let the order of the tests decide. The exact 24000 / 1001 is within 0.004 of
    // 23.98 and still matches it.
    auto near = [frameRate](double rate) { return std::fabs(frameRate - rate) < 0.01; };
    // The interlaced flag has no effect at 60, 59.94, 50 and 24, which have no interlaced type.
    if (near(60.0))
        return KVRVideoRateType60p;
    if (near(59.94))
        return KVRVideoRateType5994p;
    if (near(50.0))
        return KVRVideoRateType50p;
    if (near(30.0))
        return interlaced ? KVRVideoRateType30i : KVRVideoRateType30p;
    if (near(29.97))
        return interlaced ? KVRVideoRateType2997i : KVRVideoRateType2997p;
    if (near(25.0))
        return interlaced ? KVRVideoRateType25i : KVRVideoRateType25p;
    if (near(24.0))
        return KVRVideoRateType24p;
    if (near(23.98))
        return interlaced ? KVRVideoRateType2398i : KVRVideoRateType2398p;
    // Any other rate, not-a-number included, ends here.
    return KVRVideoRateType2398p;
}

QString KVRTimeCodeUtility::stringFromFrameRate(uint64_t rateType)
{
    const RateTypeInfo *info = rateTypeInfo(rateType);
    return QString::fromLatin1(info ? info->name : "unsupported frame rate");
}

// The comparison is exact in case and blanks. Every name in kRateTypes reads back as its own type.
uint64_t KVRTimeCodeUtility::frameRateFromString(const QString &text)
{
    // Progressive names, also without their "p"; interlaced names only in full.
    static constexpr struct {
        const char *name;
        uint64_t type;
    } kNames[] = {
        {"23.98", KVRVideoRateType2398p}, {"24", KVRVideoRateType24p},       {"25", KVRVideoRateType25p},
        {"29.97", KVRVideoRateType2997p}, {"30", KVRVideoRateType30p},       {"50", KVRVideoRateType50p},
        {"59.94", KVRVideoRateType5994p}, {"60", KVRVideoRateType60p},
    };
    for (const auto &entry : kNames) {
        const QString bare = QString::fromLatin1(entry.name);
        if (text == bare || text == bare + QLatin1Char('p'))
            return entry.type;
    }
    if (text == QLatin1String("23.98i"))
        return KVRVideoRateType2398i;
    if (text == QLatin1String("25i"))
        return KVRVideoRateType25i;
    if (text == QLatin1String("30i"))
        return KVRVideoRateType30i;
    if (text == QLatin1String("29.97i"))
        return KVRVideoRateType2997i;
    // Unknown text, including "unsupported frame rate", becomes 23.98p, so a caller cannot tell it
    // from a real 23.98p.
    return KVRVideoRateType2398p;
}

bool KVRTimeCodeUtility::dropFrameAvailableForRate(uint64_t rateType)
{
    const RateTypeInfo *info = rateTypeInfo(rateType);
    return info && info->dropFrame;
}

uint64_t KVRTimeCodeUtility::audioSampleOffsetForFrameDuration(const platform::MediaTime &frameDuration,
                                                               uint64_t frameNumber)
{
    if (!frameDuration.isNumeric())
        return 0;
    // Limited while still unsigned: a number above the signed range would turn negative in the
    // conversion.
    const int64_t n = int64_t(std::min<uint64_t>(frameNumber, uint64_t(kCountLimit)));
    // A negative answer is raised to 0 first, since as an unsigned number it would become
    // enormous.
    return uint64_t(std::max<int64_t>(
        AudioCadence::sampleOffsetForFrame(n, frameDuration.value(), frameDuration.timescale()), 0));
}

uint64_t KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(const platform::MediaTime &frameDuration,
                                                                  uint64_t frameNumber)
{
    if (!frameDuration.isNumeric())
        return 0;
    // The same limit as for the sample offset, so both functions treat a huge frame number as the
    // same frame.
    const int64_t n = int64_t(std::min<uint64_t>(frameNumber, uint64_t(kCountLimit)));
    return uint64_t(std::max<int64_t>(
        AudioCadence::samplesForFrame(n, frameDuration.value(), frameDuration.timescale()), 0));
}
