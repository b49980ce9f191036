/*
 * Converts between seconds, frame numbers and timecode text by two routes. Calculations that start
 * from numbers are passed on to KVRTimeCodeUtility together with the drop-frame flag. Typed text
 * is split into fields by TimecodeText and computed here from the given rate alone.
 */
#include "KVRIOLib/Utilities/VideoFormat.h"

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/Utilities/TimecodeText.h"

#include <cmath>

namespace {

// NaN and rates at or below zero fail the first test, infinity only the second. The typed-text
// functions check this before dividing by the rate or converting to an integer.
bool hasFrames(double frameRate)
{
    return frameRate > 0 && std::isfinite(frameRate);
}

} // namespace

int64_t VideoFormat::frameNumberWithDurationInSeconds(double seconds, double frameRate, bool dropFrame)
{
    return KVRTimeCodeUtility::frameNumberWithDurationInSeconds(seconds, frameRate, dropFrame);
}

int64_t VideoFormat::modifiedFrameNumberWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame)
{
    return KVRTimeCodeUtility::modifiedFrameNumberWithFrameNumber(frameNumber, frameRate, dropFrame);
}

double VideoFormat::durationInSecondsWithFrameNumber(int64_t frameNumber, double frameRate, bool dropFrame)
{
    return KVRTimeCodeUtility::durationInSecondsWithFrameNumber(frameNumber, frameRate, dropFrame);
}

QString VideoFormat::timeCodeStringWithSeconds(double seconds, double frameRate, bool dropFrame)
{
    // The time becomes a frame count first, then a label count, which is what the formatter takes.
    const int64_t frames = frameNumberWithDurationInSeconds(seconds, frameRate, dropFrame);
    return KVRTimeCodeUtility::timeCodeStringWithLabelCount(
        modifiedFrameNumberWithFrameNumber(frames, frameRate, dropFrame), frameRate, dropFrame, true);
}

QString VideoFormat::durationTimeCodeStringWithBetween(double firstTimeInSeconds, double secondTimeInSeconds,
                                                       double frameRate, bool dropFrame)
{
    return KVRTimeCodeUtility::durationTimeCodeStringWithBetween(firstTimeInSeconds, secondTimeInSeconds, frameRate,
                                                                 dropFrame);
}

int64_t VideoFormat::frameNumberWithString(const QString &text, double framesPerSecond, bool /*dropFrame*/)
{
    if (!hasFrames(framesPerSecond))
        return 0;
    const TimecodeText::Fields f = TimecodeText::fieldsWithString(text);
    const double r = framesPerSecond;
    // Fields aren't limited to 59 or to the rate, and hours don't wrap. "1:02:03:04" at 25 gives 4
    // + 75 + 3000 + 90000 = 93079.
    const double frames = f.frames + f.seconds * r + f.minutes * 60.0 * r + f.hours * 3600.0 * r;
    // At most 99 h of frames: within 64 bits for any rate below 2.5e13.
    return frames < 9.0e18 ? int64_t(frames) : INT64_MAX;
}

double VideoFormat::durationInSecondsWithString(const QString &text, double framesPerSecond, bool /*dropFrame*/)
{
    if (!hasFrames(framesPerSecond))
        return 0.0;
    const TimecodeText::Fields f = TimecodeText::fieldsWithString(text);
    // Nothing is truncated here: "1:02:03:04" at 25 gives 0.16 + 3 + 120 + 3600 = 3723.16.
    return f.frames / framesPerSecond + f.seconds + 60.0 * f.minutes + 3600.0 * f.hours;
}
