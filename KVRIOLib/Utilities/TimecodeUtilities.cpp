#include "KVRIOLib/Utilities/TimecodeUtilities.h"

#include "KVRIOLib/Utilities/TimecodeText.h"

#include <algorithm>
#include <cmath>

namespace {

bool hasFrames(double frameRate)
{
    return frameRate > 0 && std::isfinite(frameRate);
}

// Seconds of a timecode given as its four fields.
double secondsOfFields(int hours, int minutes, int seconds, int frames, double r, bool dropFrame)
{
    if (!hasFrames(r))
        return 0.0;
    if (!dropFrame)
        return frames / r + seconds + 60.0 * minutes + 3600.0 * hours;
    // Labels skipped at the start of each minute but every tenth: four at
    // 59.94, two at other rates.
    const int dropped = (r > 59.93 && r < 59.95) ? 4 : 2;
    if (frames < dropped && seconds == 0 && minutes != 0 && minutes % 10 != 0)
        frames = dropped; // a skipped label reads as the first label that exists
    const int64_t totalMinutes = 60 * int64_t(hours) + minutes;
    const int64_t nominalSeconds = seconds + 60 * int64_t(minutes) + 3600 * int64_t(hours);
    const int64_t labelsPerSecond = dropped == 4 ? 60 : 30;
    const int64_t count = labelsPerSecond * nominalSeconds + frames - dropped * (totalMinutes - totalMinutes / 10);
    return double(count) / r;
}

// Drop-frame constants by nominal rate: labels a second, frames in ten
// minutes, labels added per ten minutes, labels dropped a minute, frames a
// minute.
struct DropTable {
    int64_t labelsPerSecond, tenMinuteFrames, addedPerTenMinutes, droppedPerMinute, minuteFrames;
};

// Only rates near 24, 30 and 60 have a drop-frame count; other rates are
// counted (and printed) as without drop frame.
const DropTable *dropTableForRate(double r)
{
    static constexpr DropTable k30 = {30, 17982, 18, 2, 1798};
    static constexpr DropTable k60 = {60, 35964, 36, 4, 3596};
    static constexpr DropTable k24 = {24, 14385, 1, 0, 1438};
    switch (std::lround(r)) {
    case 30: return &k30;
    case 60: return &k60;
    case 24: return &k24;
    default: return nullptr;
    }
}

TimecodeRecord recordWithFields(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames)
{
    TimecodeRecord record;
    record.counter.counter = 0; // the four bytes after the fields stay zero
    record.time.hours = uint8_t(hours);
    record.time.minutes = uint8_t(minutes);
    record.time.seconds = uint8_t(seconds);
    record.time.frames = uint8_t(frames);
    return record;
}

} // namespace

double TimecodeUtilities::timeWithTimecodeString(const QString &text, double framesPerSecond, bool dropFrame)
{
    const TimecodeText::Fields f = TimecodeText::fieldsWithString(text);
    return secondsOfFields(f.hours, f.minutes, f.seconds, f.frames, framesPerSecond, dropFrame);
}

double TimecodeUtilities::timecodeRecordToTime(TimecodeRecord record, double framesPerSecond, bool dropFrame)
{
    return secondsOfFields(record.time.hours, record.time.minutes, record.time.seconds, record.time.frames,
                           framesPerSecond, dropFrame);
}

void TimecodeUtilities::time(double seconds, TimecodeRecord *record, double framesPerSecond, bool dropFrame)
{
    if (!record)
        return;
    // Single precision, as the record's readers expect: a duration text must
    // not change with the last bits of a double.
    // Past a few thousand years the fields mean nothing; the bound keeps
    // the integer conversions below defined.
    const float t = float(std::min(seconds, 1.0e11));
    if (!hasFrames(framesPerSecond) || !(t > 0.0f) || !std::isfinite(t)) {
        *record = recordWithFields(0, 0, 0, 0);
        return;
    }
    const double r = framesPerSecond;
    const DropTable *table = dropFrame ? dropTableForRate(r) : nullptr;
    if (!table) {
        // Keeps the arithmetic in single precision like the time itself.
        float rest = t;
        const int64_t hours = int64_t(rest / 3600.0f);
        rest -= 3600.0f * float(hours);
        const int64_t minutes = int64_t(rest / 60.0f);
        rest -= 60.0f * float(minutes);
        const int64_t wholeSeconds = int64_t(rest);
        const int64_t frames = std::llround((double(rest) - double(wholeSeconds)) * r);
        *record = recordWithFields(hours, minutes, wholeSeconds, frames);
        return;
    }
    const double frameCount = double(t) * (r + 0.00001);
    const int64_t n = frameCount < 9.0e15 ? int64_t(frameCount) : int64_t(9.0e15);
    const int64_t labels = n + table->addedPerTenMinutes * (n / table->tenMinuteFrames)
                         + table->droppedPerMinute
                               * ((n % table->tenMinuteFrames - table->droppedPerMinute) / table->minuteFrames);
    const int64_t frames = labels % table->labelsPerSecond;
    const int64_t whole = labels / table->labelsPerSecond;
    *record = recordWithFields((whole / 3600) % 24, (whole / 60) % 60, whole % 60, frames);
}

QString TimecodeUtilities::timecodeStringWithTime(double seconds, double framesPerSecond, bool dropFrame)
{
    // Whole-number rates have no drop frame; nor have rates without a
    // drop-frame count, which the record counts without it.
    if (dropFrame && (framesPerSecond == std::floor(framesPerSecond) || !dropTableForRate(framesPerSecond)))
        dropFrame = false;
    TimecodeRecord record;
    time(seconds, &record, framesPerSecond, dropFrame);
    return QString::asprintf("%02d:%02d:%02d%s%02d", record.time.hours % 100, record.time.minutes % 100,
                             record.time.seconds % 100, dropFrame ? ";" : ":", record.time.frames % 100);
}
