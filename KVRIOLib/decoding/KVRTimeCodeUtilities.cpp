#include "KVRIOLib/decoding/KVRTimeCodeUtilities.h"

SMPTETime KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(int32_t frameNumber,
                                                         const platform::FormatDescription *description)
{
    SMPTETime time;
    if (!description || description->mediaSubType() != platform::FormatDescription::kMediaTypeTimeCode)
        return time;
    // The quanta come from the file: a track that claims 0 frames a second
    // has no time to give.
    const int64_t q = description->timeCodeFrameQuanta();
    if (q <= 0)
        return time;
    const uint32_t flags = description->timeCodeFlags();

    // 64 bits: the magnitude of the lowest 32-bit frame number does not fit 32.
    int64_t n = frameNumber < 0 ? -int64_t(frameNumber) : int64_t(frameNumber);
    if (flags & platform::FormatDescription::kTimeCodeFlagDropFrame) {
        // Two labels are skipped at each minute but every tenth, whatever the
        // rate; a track of one or two frames a second skips nothing.
        const int64_t minuteFrames = 60 * q;
        const int64_t block = 600 * q - 18;
        if (block > 0 && minuteFrames > 2) {
            const int64_t r = n % block;
            n += 18 * (n / block);
            if (r >= minuteFrames)
                n += 2 + 2 * ((r - minuteFrames) / (minuteFrames - 2));
        }
        time.type = SMPTETime::kType30Drop;
    } else {
        time.type = SMPTETime::kType24;
    }

    const int64_t s = n / q;
    time.frames = int16_t(n % q);
    time.seconds = int16_t(s % 60);
    time.minutes = int16_t((s / 60) % 60);
    int64_t hours = s / 3600;
    bool negative = false;
    if (flags & platform::FormatDescription::kTimeCodeFlag24HourMax) {
        hours %= 24;
        if (frameNumber < 0) {
            if (flags & platform::FormatDescription::kTimeCodeFlagNegTimesOK)
                negative = true;
            else
                hours = 23 - (hours % 24);
        }
    } else if (frameNumber < 0) {
        negative = true;
    }
    time.hours = int16_t(hours);
    if (negative)
        time.minutes = int16_t(time.minutes | SMPTETime::kNegativeMinutesBit);
    time.flags = SMPTETime::kFlagValid;
    return time;
}

QString KVRTimeCodeUtilities::timeCodeStringFromSMPTETime(const SMPTETime &time)
{
    const bool dropFrame = time.type == SMPTETime::kType30Drop || time.type == SMPTETime::kType2997Drop;
    return QString::asprintf("%02i:%02i:%02i%s%02i", int(time.hours), int(time.minutes), int(time.seconds),
                             dropFrame ? ";" : ":", int(time.frames));
}
